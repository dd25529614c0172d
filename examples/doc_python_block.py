"""Runs the Python example of docs/api.md exactly as printed there (the
first python block under "## From Python"), from the current folder, so the
page cannot drift from what works. With --print it prints the block
instead (tests/sdk/check_wheel.sh runs it on the wheel)."""
import os
import re
import subprocess
import sys

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "api.md")

with open(PAGE, encoding="utf-8") as page:
    text = page.read()
if "\n## From Python\n" not in text:
    sys.exit("docs/api.md has no '## From Python' section")
section = text.split("\n## From Python\n", 1)[1]
block = re.search(r"^```python\n(.*?)^```$", section, re.S | re.M)
if block is None:
    sys.exit("docs/api.md has no python block under '## From Python'")
if sys.argv[1:] == ["--print"]:
    sys.stdout.write(block.group(1))
    sys.exit(0)
sys.exit(subprocess.run([sys.executable, "-"], input=block.group(1), text=True).returncode)
