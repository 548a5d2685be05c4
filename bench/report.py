"""Writes the benchmark results as Markdown and a log-log plot.

Usage: python bench/report.py CORE.json INSTRUCTIONS.json PYTHON.json RESULTS.md PLOT.png
CORE.json is Google Benchmark's JSON, INSTRUCTIONS.json instruction_counts.py's,
PYTHON.json pyperf's.
"""

import datetime
import json
import platform
import statistics
import sys
from collections import defaultdict
from pathlib import Path
from typing import Any

import matplotlib
import pyperf

matplotlib.use("Agg")
import matplotlib.pyplot as plt

FLOOR = "interface floor"
OURS = "ruvelcrc"


def cpu_model() -> str:
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def human_time(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def human_size(size: int) -> str:
    if size >= 1 << 20:
        return f"{size >> 20} MiB"
    if size >= 1 << 10:
        return f"{size >> 10} KiB"
    return str(size)


def per_byte_ticks(run: dict[str, float]) -> str:
    # Not counted for empty data, nor where the processor has no TSC.
    return f"{run['tsc/B']:.2f}" if "tsc/B" in run else "-"


def core_section(core: dict[str, Any], counts: dict[str, Any]) -> list[str]:
    rows: dict[int, dict[str, dict[str, float]]] = defaultdict(dict)
    for run in core["benchmarks"]:
        name, size = run["name"].split("/")
        rows[int(size)][name] = run
    lines = [
        "## Core (C++, Google Benchmark)",
        "",
        "`tagged_crc32` against a plain single-byte loop built with the same flags."
        " `tsc/B` is time-stamp-counter ticks per byte (this guest cannot read"
        " the core's cycle counter; the TSC runs at the nominal clock).",
        "",
        "| size | tagged_crc32 | MB/s | tsc/B | plain loop | tsc/B | speed-up |",
        "|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for size in sorted(rows):
        ours, plain = rows[size]["tagged_crc32"], rows[size]["plain_single_byte_loop"]
        mb_s = ours.get("bytes_per_second", 0.0) / 1e6
        lines.append(
            f"| {human_size(size)} | {ours['real_time']:.1f} ns | {mb_s:.0f} "
            f"| {per_byte_ticks(ours)} | {plain['real_time']:.1f} ns | {per_byte_ticks(plain)} "
            f"| {plain['real_time'] / ours['real_time']:.2f}x |"
        )
    per_byte = counts["per_byte"]
    lines += [
        "",
        f"Instructions per data byte at {human_size(counts['size'])} (callgrind, exact"
        f" from run to run): **{per_byte['core']:.2f}** for `tagged_crc32`,"
        f" {per_byte['plain']:.2f} for the plain loop.",
        "",
    ]
    return lines


def python_section(suite: pyperf.BenchmarkSuite) -> tuple[list[str], dict[str, Any]]:
    medians: dict[str, dict[str, dict[int, float]]] = defaultdict(lambda: defaultdict(dict))
    for bench in suite.get_benchmarks():
        name, kind, size = bench.get_name().split("|")
        medians[kind][name][int(size)] = statistics.median(bench.get_values())
    lines = ["## Python level (pyperf, median time per call)", ""]
    for kind, by_name in medians.items():
        names = list(by_name)
        sizes = sorted(by_name[OURS])
        peers = [n for n in names if n not in (OURS, FLOOR)]
        lines += [
            f"### {kind} data",
            "",
            "| size | " + " | ".join(names) + " |",
            "|---:|" + "---:|" * len(names),
        ]
        for size in sizes:
            cells = [human_time(by_name[n][size]) for n in names]
            lines.append(f"| {human_size(size)} | " + " | ".join(cells) + " |")
        lines += [
            "",
            f"Ratios ({kind}): `ruvelcrc` / interface floor, and each peer's time /"
            " `ruvelcrc`'s (above 1: `ruvelcrc` is faster).",
            "",
            "| size | ruvelcrc / floor | " + " | ".join(f"{p} / ruvelcrc" for p in peers) + " |",
            "|---:|---:|" + "---:|" * len(peers),
        ]
        for size in sizes:
            ours = by_name[OURS][size]
            cells = [f"{by_name[p][size] / ours:.2f}" for p in peers]
            lines.append(
                f"| {human_size(size)} | {ours / by_name[FLOOR][size]:.2f} | "
                + " | ".join(cells)
                + " |"
            )
        lines.append("")
    return lines, medians


def plot(medians: dict[str, Any], path: Path) -> None:
    figure, axes = plt.subplots(1, len(medians), figsize=(13, 5.5), sharey=True)
    for axis, (kind, by_name) in zip(axes, medians.items(), strict=True):
        for name, by_size in by_name.items():
            sizes = [s for s in sorted(by_size) if s > 0]
            axis.loglog(sizes, [by_size[s] for s in sizes], marker="o", label=name)
        axis.set_title(f"{kind} data")
        axis.set_xlabel("data size (bytes)")
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("time per call (s)")
    axes[-1].legend(fontsize="small")
    figure.suptitle("ruvelcrc.crc32 and the alternatives: time per call (log-log)")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main() -> None:
    core_json, counts_json, python_json, results, plot_path = map(Path, sys.argv[1:6])
    core = json.loads(core_json.read_text())
    counts = json.loads(counts_json.read_text())
    suite = pyperf.BenchmarkSuite.load(str(python_json))
    python_lines, medians = python_section(suite)
    header = [
        "# Benchmark results",
        "",
        f"{datetime.date.today().isoformat()}, {cpu_model()},"
        f" CPython {platform.python_version()}, {core['context'].get('num_cpus', '?')} CPUs.",
        "",
        "These figures come from a shared, noisy virtual machine: absolute times"
        " move from run to run, so compare the ratios, which were measured side by"
        " side in one run. Peers that fold with carry-less multiplication leave"
        " the table-driven loop far behind on large buffers: that is the price of"
        " a byte-at-a-time table checksum.",
        "",
        f"![time per call]({plot_path.name})",
        "",
    ]
    results.write_text("\n".join(header + core_section(core, counts) + python_lines))
    plot(medians, plot_path)
    print(results.read_text())


if __name__ == "__main__":
    main()
