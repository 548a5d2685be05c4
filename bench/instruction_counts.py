"""Instructions per data byte of the core and of the baseline loops, by callgrind.

Counts only inside the checksum function, at SIZE bytes and at 0 bytes; the
difference over SIZE is the loop's cost per byte, the same on every run.
Usage: python bench/instruction_counts.py DRIVER OUT.json [SIZE]
"""

import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def instructions(driver: Path, implementation: str, size: int) -> int:
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                f"--callgrind-out-file={scratch}/callgrind.out",
                "--toggle-collect=*tagged_crc32*",
                str(driver),
                implementation,
                str(size),
            ],
            check=True,
            capture_output=True,
            text=True,
        )
    match = re.search(r"Collected : (\d+)", run.stderr)
    if match is None:
        raise SystemExit(f"no instruction count from callgrind:\n{run.stderr}")
    return int(match.group(1))


def main() -> None:
    driver, out = Path(sys.argv[1]), Path(sys.argv[2])
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 4096
    counts = {
        name: (instructions(driver, name, size) - instructions(driver, name, 0)) / size
        for name in ("core", "plain", "word")
    }
    out.write_text(json.dumps({"size": size, "per_byte": counts}, indent=2) + "\n")
    for name, per_byte in counts.items():
        print(f"{name:>6}: {per_byte:.2f} instructions per data byte at {size} bytes")


if __name__ == "__main__":
    main()
