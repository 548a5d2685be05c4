"""Fails when the checksum loop, as built for an ARM target, models slower
than the committed figures: llvm-mca's cycles per byte on each guarded
pipeline, in order and out of order, for the word-fed loop and for the byte
loop that takes the bytes past the last word. Every figure comes from the
object's disassembly and a fixed pipeline model, never from a clock, so load
and emulation cannot move them; a compiler that put more of the loop on its
path would.

Usage: python bench/check_arm_loop.py FRESH.json COMMITTED.json   (arm_loops.py's)
"""

import json
import sys
from pathlib import Path
from typing import Any

GUARDED = {
    "armhf": (
        "cortex-a9",
        "swift",
        "cortex-a57",
        "cortex-m4",
        "cortex-m7",
        "cortex-m55",
        "cortex-m85",
        "cortex-r52",
    ),
    "arm64": (
        "cortex-a53",
        "cortex-a55",
        "cortex-a510",
        "cortex-a57",
        "neoverse-n1",
        "neoverse-n2",
        "neoverse-v1",
        "neoverse-v2",
    ),
}
# llvm-mca's figures are exact for a given loop; the margin only absorbs the
# printing of the committed figure.
MARGIN = 0.005


def figures(results: dict[str, Any], loop: str, model: str) -> dict[str, float]:
    model_figures = results["loops"][loop]["models"][model]
    cycles = float(model_figures["cycles_per_byte"])
    # A loop with no word feed takes every byte as its tail would.
    tail = float(model_figures.get("tail_cycles_per_byte", cycles))
    return {"cycles_per_byte": cycles, "tail_cycles_per_byte": tail}


def main() -> None:
    fresh, committed = (json.loads(Path(name).read_text()) for name in sys.argv[1:3])
    target = fresh["target"]
    if committed["target"] != target:
        raise SystemExit(f"{sys.argv[2]} holds {committed['target']}'s figures, not {target}'s")
    slower = []
    for model in GUARDED[target]:
        now, bound = figures(fresh, "core", model), figures(committed, "core", model)
        print(
            f"{target} tagged_crc32 on {model}: {now['cycles_per_byte']:.2f} cycles per byte"
            f" (committed {bound['cycles_per_byte']:.2f}), its tail"
            f" {now['tail_cycles_per_byte']:.2f} (committed {bound['tail_cycles_per_byte']:.2f})"
        )
        for part, key in (("loop", "cycles_per_byte"), ("tail", "tail_cycles_per_byte")):
            if now[key] > bound[key] + MARGIN:
                slower.append(f"{model} ({part})")
    if slower:
        raise SystemExit(
            f"the checksum loop for {target} models slower than committed on {', '.join(slower)}"
        )


if __name__ == "__main__":
    main()
