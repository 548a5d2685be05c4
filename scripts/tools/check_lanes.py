"""Fails unless the lane table and the scripts agree: every lane of
scripts/tables/lanes.txt has its body in scripts/inside-environment/ and its
command scripts/LANE, a link to scripts/lib/run-lane, and every body has a
line in the table.

Usage: python scripts/tools/check_lanes.py
"""

import subprocess
import sys
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[1]


def main() -> None:
    table = subprocess.run(
        [SCRIPTS / "lib/lane-table"], check=True, capture_output=True, text=True
    ).stdout
    lanes = {line.split("\037")[0] for line in table.splitlines()}
    bodies = {path.name for path in (SCRIPTS / "inside-environment").iterdir()}
    problems = [
        f"{name}: in lanes.txt, but no scripts/inside-environment/{name}"
        for name in sorted(lanes - bodies)
    ]
    problems += [
        f"{name}: a lane body with no line in lanes.txt" for name in sorted(bodies - lanes)
    ]
    for name in sorted(lanes & bodies):
        command = SCRIPTS / name
        if not command.is_symlink() or command.readlink() != Path("lib/run-lane"):
            problems.append(f"scripts/{name} is not a link to lib/run-lane")
    for problem in problems:
        print(f"check_lanes: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"check_lanes: {len(lanes)} lanes, each with its command and body")


if __name__ == "__main__":
    main()
