"""Runs the Python example of README.md exactly as printed there (the first
python block under "### From Python"), from the source root, so the README
cannot drift from what works."""
import re
import subprocess
import sys

with open("README.md", encoding="utf-8") as readme:
    text = readme.read()
section = text.split("### From Python", 1)[1]
block = re.search(r"^```python\n(.*?)^```$", section, re.S | re.M)
if block is None:
    sys.exit("README.md has no python block under '### From Python'")
sys.exit(subprocess.run([sys.executable, "-"], input=block.group(1), text=True).returncode)
