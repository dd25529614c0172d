"""python -m kestrabar ARGS: the kestrabar tool bundled in this package, on
the libraries bundled beside it (python -m kestrabar status,
python -m kestrabar --simulate 3 demo, python -m kestrabar --help)."""
import os
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.path.join(here, "kestrabar")
    if not os.access(tool, os.X_OK):
        sys.exit("kestrabar: the bundled tool %s is missing or not executable; reinstall the "
                 "wheel (pip install --force-reinstall kestrabar-<version>-...whl)" % tool)
    os.execv(tool, [tool] + sys.argv[1:])


if __name__ == "__main__":
    main()
