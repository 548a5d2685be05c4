"""Time per call of every implementation, with pyperf, for bytes and str data.

Usage (scripts/bench runs it): python bench/python_benchmark.py -o OUT.json [pyperf options]
Benchmark names are "implementation|argument type|size".
"""

import pyperf
from implementations import IMPLEMENTATIONS, crcmod_uses_its_c_extension

SIZES = (0, 16, 64, 255, 4096, 1 << 20)
TAG = 77


def payload(size: int, kind: str) -> str | bytes:
    # ASCII text, so that a str's UTF-8 form is exactly `size` bytes long.
    text = ("Ruvel's CRC32 for a data string. " * (size // 32 + 1))[:size]
    return text if kind == "str" else text.encode()


def main() -> None:
    if not crcmod_uses_its_c_extension():
        raise SystemExit("crcmod is running its pure-Python fallback, not its C extension")
    runner = pyperf.Runner()
    for kind in ("bytes", "str"):
        for size in SIZES:
            data = payload(size, kind)
            expected = IMPLEMENTATIONS["ruvelcrc"][0](data, TAG)
            for name, (checksum, same_checksum) in IMPLEMENTATIONS.items():
                if same_checksum and checksum(data, TAG) != expected:
                    raise SystemExit(f"{name} disagrees with ruvelcrc at {kind} {size}")
                runner.timeit(
                    f"{name}|{kind}|{size}",
                    stmt="checksum(data, tag)",
                    globals={"checksum": checksum, "data": data, "tag": TAG},
                )


if __name__ == "__main__":
    main()
