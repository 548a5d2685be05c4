"""Opens a built wheel and fails unless it is tagged for PLATFORM and holds
exactly the module named for SUFFIX, the stub package and its metadata.

Usage: python tests/packaging/check_wheel.py WHEEL PLATFORM SUFFIX
   e.g. ... dist/ruvelcrc-0.1.0-cp313-cp313-linux_armv7l.whl linux_armv7l \\
            .cpython-313-arm-linux-gnueabihf.so
"""

import sys
import zipfile
from pathlib import Path


def main() -> None:
    wheel, platform, suffix = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    expected_tag = f"cp313-cp313-{platform}"
    if not wheel.name.endswith(f"-{expected_tag}.whl"):
        raise SystemExit(f"{wheel.name} is not named for {expected_tag}")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        (wheel_info,) = [n for n in names if n.endswith(".dist-info/WHEEL")]
        tags = [
            line.split(":", 1)[1].strip()
            for line in archive.read(wheel_info).decode().splitlines()
            if line.startswith("Tag:")
        ]
    if tags != [expected_tag]:
        raise SystemExit(f"WHEEL tags {tags}, expected [{expected_tag!r}]")
    payload = sorted(n for n in names if ".dist-info/" not in n)
    expected = sorted([f"ruvelcrc{suffix}", "ruvelcrc-stubs/__init__.pyi"])
    if payload != expected:
        raise SystemExit(f"{wheel.name} holds {payload}, expected {expected}")
    print(f"{wheel.name}: tag {expected_tag}, files {payload}")


if __name__ == "__main__":
    main()
