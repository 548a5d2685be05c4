"""Prints those of the given wheels that this interpreter claims (a tag in
common with its own, as pip decides), and fails unless a stable-ABI wheel is
among them: every CPython from 3.13 on takes one for its platform, but a
free-threaded one, which takes its own release's wheel (cp313t) instead.

Usage: python scripts/tools/claimed_wheels.py WHEEL...
"""

import sys
import sysconfig
from pathlib import Path

from packaging.tags import sys_tags
from packaging.utils import parse_wheel_filename


def main() -> None:
    supported = set(sys_tags())
    tags = {wheel: parse_wheel_filename(Path(wheel).name)[3] for wheel in sys.argv[1:]}
    claimed = [wheel for wheel in tags if tags[wheel] & supported]
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        wanted, kind = f"cp{sys.version_info.major}{sys.version_info.minor}t", "free-threaded"
    else:
        wanted, kind = "abi3", "stable-ABI"
    if not any(tag.abi == wanted for wheel in claimed for tag in tags[wheel]):
        raise SystemExit(f"{sys.version.split()[0]} on this platform claims no {kind} wheel")
    print("\n".join(claimed))


if __name__ == "__main__":
    main()
