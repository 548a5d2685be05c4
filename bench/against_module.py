"""crc32 of this tree's module against another build of it, at the Python level.

Both files are loaded into one process under the module's own name, and
timed in alternation, round by round, so that the machine's drift and load
fall on both alike; each size's figure is the median over the rounds of the
ratio of this tree's time to the other's (below 1: this tree is faster).

Usage: python bench/against_module.py OTHER.so THIS.so OUT.json [ROUNDS]
"""

import importlib.machinery
import importlib.util
import json
import statistics
import sys
import timeit
from collections.abc import Callable
from pathlib import Path
from types import ModuleType

SIZES = (0, 16, 64, 255, 4096, 1 << 20)
TAG = 77


def load(path: Path) -> ModuleType:
    loader = importlib.machinery.ExtensionFileLoader("ruvelcrc", str(path))
    spec = importlib.util.spec_from_file_location("ruvelcrc", path, loader=loader)
    if spec is None:
        raise SystemExit(f"{path} is not an extension module")
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def per_call(checksum: Callable[[bytes, int], int], data: bytes, calls: int) -> float:
    return timeit.timeit(lambda: checksum(data, TAG), number=calls) / calls


def main() -> None:
    other_path, this_path, out = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 31
    other, this = load(other_path), load(this_path)
    if other_path.samefile(this_path):
        raise SystemExit("both names load one file: give two builds")
    ratios: dict[int, float] = {}
    for size in SIZES:
        data = bytes(range(256)) * (size // 256) + bytes(size % 256)
        if other.crc32(data, TAG) != this.crc32(data, TAG):
            raise SystemExit(f"the two builds disagree at {size} bytes")
        calls = max(1, 200_000 // (size + 64))
        samples = []
        for round_number in range(rounds):
            # Alternate which goes first, so that neither always runs warm.
            first, second = (this, other) if round_number % 2 else (other, this)
            times = {id(first): per_call(first.crc32, data, calls)}
            times[id(second)] = per_call(second.crc32, data, calls)
            samples.append(times[id(this)] / times[id(other)])
        ratios[size] = statistics.median(samples)
        print(f"{size:>8} bytes: this / other = {ratios[size]:.3f}")
    out.write_text(
        json.dumps({"other": other_path.name, "rounds": rounds, "ratios": ratios}, indent=2) + "\n"
    )


if __name__ == "__main__":
    main()
