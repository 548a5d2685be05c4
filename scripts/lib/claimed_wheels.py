"""Prints those of the given wheels that this interpreter claims (a tag in
common with its own, as pip decides), and fails unless a stable-ABI wheel is
among them: every CPython from 3.13 on takes one for its platform.

Usage: python scripts/lib/claimed_wheels.py WHEEL...
"""

import sys
from pathlib import Path

from packaging.tags import sys_tags
from packaging.utils import parse_wheel_filename


def main() -> None:
    supported = set(sys_tags())
    tags = {wheel: parse_wheel_filename(Path(wheel).name)[3] for wheel in sys.argv[1:]}
    claimed = [wheel for wheel in tags if tags[wheel] & supported]
    if not any(tag.abi == "abi3" for wheel in claimed for tag in tags[wheel]):
        raise SystemExit(f"{sys.version.split()[0]} on this platform claims no stable-ABI wheel")
    print("\n".join(claimed))


if __name__ == "__main__":
    main()
