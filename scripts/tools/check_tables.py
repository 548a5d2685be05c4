"""Fails unless what cannot read scripts/tables/ agrees with it: the lanes'
commands and bodies with lanes.txt, which names roles, not architectures; the
CMake presets named for architectures, CMakeLists.txt's shipped target and
bench/'s ARM loops with arches.tsv's roles.
"""

import json
import sys
from pathlib import Path

from run_lanes import ROOT, output, read_runs

sys.path.insert(0, str(ROOT / "bench"))
from check_arm_loop import GUARDED
from report import TARGET_TITLES

problems: list[str] = []


def agree(place: str, named: list[str], table_says: list[str]) -> None:
    if sorted(named) != sorted(table_says):
        says = " ".join(table_says) or "none"
        problems.append(f"{place} names {' '.join(named) or 'none'}; the table says {says}")


def main() -> None:
    lanes = sorted({run.lane for run in read_runs()})
    bodies = [path.name for path in (ROOT / "scripts/inside-environment").iterdir()]
    agree("scripts/inside-environment/", bodies, lanes)
    for lane in lanes:
        command = ROOT / "scripts" / lane
        if not command.is_symlink() or command.readlink() != Path("lib/run-lane"):
            problems.append(f"scripts/{lane} is not a link to lib/run-lane")

    lines = (ROOT / "scripts/tables/arches.tsv").read_text().splitlines()
    header = next(line for line in lines if line.startswith("# debian\t"))[2:].split("\t")
    rows = {
        row[0]: dict(zip(header, row, strict=True))
        for row in (line.split("\t") for line in lines if line and not line.startswith("#"))
    }

    def role(name: str) -> list[str]:
        return [debian for debian, row in rows.items() if name in row["roles"].split(",")]

    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    named = {p["name"]: p.get("cacheVariables", {}) for p in presets if p["name"] in rows}
    agree("CMakePresets.json's architecture presets", list(named), role("shipped"))
    for name, variables in named.items():
        triplet = variables.get("RUVELCRC_TARGET_TRIPLET", "")
        agree(f"CMakePresets.json: preset {name}", [triplet], [rows[name]["triplet"]])
    for line in output(ROOT / "scripts/lib/lane-table").splitlines():
        lane, ci, *_ = line.split("\037")
        if literal := sorted(set(ci.replace(";", " ").split()) & set(rows)):
            problems.append(f"lanes.txt: {lane} names {' '.join(literal)} in CI, not a {{role}}")
    agree("bench/check_arm_loop.py's guarded models", list(GUARDED), role("bench"))
    agree("bench/report.py's target titles", list(TARGET_TITLES), role("bench"))
    shipped = [rows[debian]["triplet"] for debian in role("shipped")]
    cmake = (ROOT / "CMakeLists.txt").read_text()
    flagged = [t for t in shipped if f'RUVELCRC_TARGET_TRIPLET STREQUAL "{t}"' in cmake]
    agree("CMakeLists.txt's flags for the shipped target", flagged, shipped)
    if len(shipped) != 1:
        problems.append(f"arches.tsv: one shipped target, not {len(shipped)}")
    if problems:
        sys.exit("\n".join(f"check_tables: {problem}" for problem in problems))
    print(f"check_tables: the {len(lanes)} lanes and the presets agree with scripts/tables/")


if __name__ == "__main__":
    main()
