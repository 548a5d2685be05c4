"""Fails unless the places that name architectures but cannot read
scripts/tables/arches.tsv agree with it: every CMake preset named for a Debian
architecture builds for that architecture's GNU triplet (presets are JSON),
the lanes' arguments in CI (scripts/tables/lanes.txt) are the architectures of
each role, the shipped target is one and CMakeLists.txt gives it its flags,
and the ARM loops' guarded models and report titles (bench/) are those of the
bench role.

Usage: python scripts/tools/check_arches.py
"""

import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))

from check_arm_loop import GUARDED  # noqa: E402
from report import TARGET_TITLES  # noqa: E402


def table() -> dict[str, list[str]]:
    """Each architecture's fields after its Debian name."""
    rows = {}
    for line in (ROOT / "scripts" / "tables" / "arches.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            debian, *fields = line.split("\t")
            rows[debian] = fields
    return rows


def with_role(rows: dict[str, list[str]], role: str) -> list[str]:
    return [debian for debian, fields in rows.items() if role in fields[4].split(",")]


def ci_runs() -> dict[str, list[list[str]]]:
    """Each lane's runs in CI, as scripts/lib/lane-table gives them."""
    lines = subprocess.run(
        [ROOT / "scripts" / "lib" / "lane-table"], check=True, capture_output=True, text=True
    ).stdout.splitlines()
    runs = {}
    for line in lines:
        lane, ci, *_ = line.split("\037")
        runs[lane] = [run.split() for run in ci.split(";")] if ci else [[]]
    return runs


def agree(place: str, named: list[str], table_says: list[str]) -> None:
    if sorted(named) != sorted(table_says):
        raise SystemExit(
            f"{place} names {' '.join(named) or 'none'}; "
            f"scripts/tables/arches.tsv says {' '.join(table_says) or 'none'}"
        )


def main() -> None:
    rows = table()
    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    checked = 0
    for preset in presets:
        if preset["name"] not in rows:
            continue
        named = preset.get("cacheVariables", {}).get("RUVELCRC_TARGET_TRIPLET")
        agree(f"CMakePresets.json: preset {preset['name']}", [named], [rows[preset["name"]][0]])
        checked += 1
    if checked == 0:
        raise SystemExit("CMakePresets.json: no preset is named for an architecture")
    agree(
        "CMakePresets.json's architecture presets",
        [preset["name"] for preset in presets if preset["name"] in rows],
        with_role(rows, "cross"),
    )

    runs = ci_runs()
    agree(
        "lanes.txt: cross-test in CI",
        [run[0] for run in runs["cross-test"]],
        with_role(rows, "cross"),
    )
    agree("lanes.txt: device-test in CI", runs["device-test"][0], with_role(rows, "guest"))
    agree(
        "lanes.txt: test-python in CI",
        [run[0] for run in runs["test-python"] if run[0] != "host"],
        with_role(rows, "python"),
    )
    shipped = with_role(rows, "shipped")
    if len(shipped) != 1:
        raise SystemExit(f"scripts/tables/arches.tsv: one shipped target, not {shipped}")
    # The shipped file's own code generation flags (CMakeLists.txt) are its.
    cmake = (ROOT / "CMakeLists.txt").read_text()
    if f'RUVELCRC_TARGET_TRIPLET STREQUAL "{rows[shipped[0]][0]}"' not in cmake:
        raise SystemExit(f"CMakeLists.txt: no flags for the shipped target {rows[shipped[0]][0]}")
    agree("bench/check_arm_loop.py's guarded models", list(GUARDED), with_role(rows, "bench"))
    agree("bench/report.py's target titles", list(TARGET_TITLES), with_role(rows, "bench"))
    print(
        f"arches: {checked} presets, the lanes in CI and bench/"
        " agree with scripts/tables/arches.tsv"
    )


if __name__ == "__main__":
    main()
