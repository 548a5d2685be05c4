"""Gives each wheel the manylinux tag that auditwheel finds it fits, then fails
unless `auditwheel show` reports exactly the tag the retagged wheel carries.

The module needs no library, so auditwheel cannot tell its C library from the
file; the project publishes for glibc (manylinux), and auditwheel decides the
policy from the file's symbols and machine.

Usage: python scripts/tools/tag_manylinux.py WHEEL...   (each replaced in place)
"""

import json
import subprocess
import sys
from pathlib import Path

from auditwheel.libc import Libc
from auditwheel.wheel_abi import analyze_wheel_abi
from packaging.utils import parse_wheel_filename


def platform_tags(wheel: Path) -> set[str]:
    return {tag.platform for tag in parse_wheel_filename(wheel.name)[3]}


def retag(wheel: Path) -> Path:
    info = analyze_wheel_abi(
        Libc.GLIBC,
        None,
        wheel,
        frozenset(),
        disable_isa_ext_check=False,
        allow_graft=False,
    )
    policy = info.overall_policy
    if policy == info.policies.linux:
        raise SystemExit(f"{wheel.name} fits no manylinux policy")
    retagged = subprocess.run(
        [sys.executable, "-m", "wheel", "tags", "--remove", f"--platform-tag={policy.name}", wheel],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    return wheel.with_name(Path(retagged).name)


def check(wheel: Path) -> None:
    shown = subprocess.run(
        [sys.executable, "-m", "auditwheel", "show", "--json", wheel],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    reported = json.loads(shown)["overall_tag"]
    if platform_tags(wheel) != {reported}:
        raise SystemExit(
            f"{wheel.name} carries {platform_tags(wheel)}, auditwheel shows {reported}"
        )
    print(f"{wheel.name}: auditwheel shows {reported}")


def main() -> None:
    for name in sys.argv[1:]:
        check(retag(Path(name)))


if __name__ == "__main__":
    main()
