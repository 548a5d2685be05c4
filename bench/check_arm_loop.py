"""Fails when the checksum loop, as built for the shipped target, models
slower than the committed figures on the out-of-order pipelines it was shaped
for: llvm-mca's cycles per byte on Cortex-A9 and Cortex-A57. Both figures
come from the object's disassembly and a fixed pipeline model, never from a
clock, so load and emulation cannot move them; a compiler that merged the two
XORs back onto the loop-carried path would.

Usage: python bench/check_arm_loop.py FRESH.json COMMITTED.json   (arm_loops.py's)
"""

import json
import sys
from pathlib import Path
from typing import Any

GUARDED = ("cortex-a9", "cortex-a57")


def cycles_per_byte(results: dict[str, Any], model: str) -> float:
    return float(results["loops"]["core"]["models"][model]["cycles_per_byte"])


def main() -> None:
    fresh, committed = (json.loads(Path(name).read_text()) for name in sys.argv[1:3])
    slower = []
    for model in GUARDED:
        now, bound = cycles_per_byte(fresh, model), cycles_per_byte(committed, model)
        print(f"tagged_crc32 on {model}: {now:.2f} cycles per byte (committed {bound:.2f})")
        # llvm-mca's figures are exact for a given loop; the margin only
        # absorbs the printing of the committed figure.
        if now > bound + 0.005:
            slower.append(model)
    if slower:
        raise SystemExit(f"the checksum loop models slower than committed on {', '.join(slower)}")


if __name__ == "__main__":
    main()
