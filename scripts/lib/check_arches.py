"""Fails unless every CMake preset named for a Debian architecture builds
for that architecture's GNU triplet in scripts/lib/arches.tsv: presets are
JSON and cannot read the table, so this holds the two equal.

Usage: python scripts/lib/check_arches.py
"""

import json
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def main() -> None:
    triplets = {}
    for line in (ROOT / "scripts" / "lib" / "arches.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            debian, triplet, *_ = line.split("\t")
            triplets[debian] = triplet
    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    checked = 0
    for preset in presets:
        if preset["name"] not in triplets:
            continue
        named = preset.get("cacheVariables", {}).get("RUVELCRC_TARGET_TRIPLET")
        if named != triplets[preset["name"]]:
            raise SystemExit(
                f"CMakePresets.json: preset {preset['name']} builds for {named}, "
                f"scripts/lib/arches.tsv says {triplets[preset['name']]}"
            )
        checked += 1
    if checked == 0:
        raise SystemExit("CMakePresets.json: no preset is named for an architecture")
    print(f"arches: {checked} presets agree with scripts/lib/arches.tsv")


if __name__ == "__main__":
    main()
