"""Opens a built wheel and fails unless it carries exactly one tag, for
PYTHON_ABI and a manylinux policy of ARCH, and holds exactly the module named
for SUFFIX, the stub package and its metadata.

Usage: python tests/packaging/check_wheel.py WHEEL PYTHON_ABI ARCH SUFFIX
   e.g. ... dist/ruvelcrc-0.1.0-cp313-abi3-manylinux_2_17_armv7l.whl cp313-abi3 armv7l .abi3.so
"""

import re
import sys
import zipfile
from pathlib import Path


def main() -> None:
    wheel, python_abi, arch, suffix = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    expected_tag = re.compile(rf"{re.escape(python_abi)}-manylinux_\d+_\d+_{re.escape(arch)}")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        (wheel_info,) = [n for n in names if n.endswith(".dist-info/WHEEL")]
        tags = [
            line.split(":", 1)[1].strip()
            for line in archive.read(wheel_info).decode().splitlines()
            if line.startswith("Tag:")
        ]
    if len(tags) != 1 or not expected_tag.fullmatch(tags[0]):
        raise SystemExit(f"WHEEL tags {tags}, expected one {expected_tag.pattern}")
    if not wheel.name.endswith(f"-{tags[0]}.whl"):
        raise SystemExit(f"{wheel.name} is not named for its tag {tags[0]}")
    payload = sorted(n for n in names if ".dist-info/" not in n)
    expected = sorted([f"ruvelcrc{suffix}", "ruvelcrc-stubs/__init__.pyi"])
    if payload != expected:
        raise SystemExit(f"{wheel.name} holds {payload}, expected {expected}")
    print(f"{wheel.name}: tag {tags[0]}, files {payload}")


if __name__ == "__main__":
    main()
