"""Gives each wheel the manylinux tag that `auditwheel show` finds it fits
(by `wheel tags`), then fails unless `auditwheel show` reports exactly the
tag the retagged wheel carries. Both through the tools' own commands.

The project publishes for glibc (manylinux), and auditwheel decides the
policy from the file's symbols and machine.

Usage: python scripts/lib/tag_manylinux.py WHEEL...   (each replaced in place)
"""

import json
import subprocess
import sys
from pathlib import Path

from packaging.utils import parse_wheel_filename


def platform_tags(wheel: Path) -> set[str]:
    return {tag.platform for tag in parse_wheel_filename(wheel.name)[3]}


def shown_tag(wheel: Path) -> str:
    """The policy that auditwheel finds WHEEL fits, as its platform tag."""
    shown = subprocess.run(
        [sys.executable, "-m", "auditwheel", "show", "--json", wheel],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    tag = json.loads(shown)["overall_tag"]
    if not isinstance(tag, str):
        raise SystemExit(f"{wheel.name}: auditwheel shows no tag")
    return tag


def retag(wheel: Path) -> Path:
    policy = shown_tag(wheel)
    if not policy.startswith("manylinux"):
        raise SystemExit(f"{wheel.name} fits no manylinux policy (auditwheel shows {policy})")
    retagged = subprocess.run(
        [sys.executable, "-m", "wheel", "tags", "--remove", f"--platform-tag={policy}", wheel],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    return wheel.with_name(Path(retagged).name)


def check(wheel: Path) -> None:
    reported = shown_tag(wheel)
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
