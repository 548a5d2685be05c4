"""Prints the requirements of one of pyproject.toml's dependency groups, one a
line, with the groups it includes resolved: what a stamp compares, so that a
changed pin installs the group again."""

import sys
import tomllib
from pathlib import Path

type Entry = str | dict[str, str]


def requirements(groups: dict[str, list[Entry]], name: str) -> list[str]:
    found: list[str] = []
    for entry in groups[name]:
        if isinstance(entry, str):
            found.append(entry)
        else:
            found.extend(requirements(groups, entry["include-group"]))
    return found


def main() -> None:
    (name,) = sys.argv[1:]
    project = tomllib.loads((Path(__file__).resolve().parents[2] / "pyproject.toml").read_text())
    print("\n".join(requirements(project["dependency-groups"], name)))


if __name__ == "__main__":
    main()
