"""Writes the benchmark results as Markdown and a log-log plot.

Usage: python bench/report.py [--against AGAINST.json] CORE.json INSTRUCTIONS.json PYTHON.json
    ARMHF.json ARM64.json RESULTS.md PLOT.png
CORE.json is Google Benchmark's JSON, INSTRUCTIONS.json instruction_counts.py's,
PYTHON.json pyperf's, ARMHF.json and ARM64.json arm_loops.py's, AGAINST.json
against_module.py's.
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
        "`tagged_crc32` against a plain single-byte loop, the earlier"
        " four-byte word loop and its own loop fed eight bytes at a time, as ARM"
        " builds take it, all built with the same flags. `tsc/B` is"
        " time-stamp-counter ticks per byte (this guest cannot read the core's"
        " cycle counter; the TSC runs at the nominal clock). The ratios are the"
        " baseline's time over `tagged_crc32`'s.",
        "",
        "| size | tagged_crc32 | MB/s | tsc/B | plain loop | tsc/B | ratio"
        " | word loop | tsc/B | ratio | eight-byte feed | tsc/B | ratio |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for size in sorted(rows):
        ours = rows[size]["tagged_crc32"]
        mb_s = ours.get("bytes_per_second", 0.0) / 1e6
        cells = [f"{human_size(size)}", f"{ours['real_time']:.1f} ns", f"{mb_s:.0f}"]
        cells.append(per_byte_ticks(ours))
        for baseline in ("plain_single_byte_loop", "four_byte_word_loop", "eight_byte_feed"):
            theirs = rows[size][baseline]
            cells += [f"{theirs['real_time']:.1f} ns", per_byte_ticks(theirs)]
            cells.append(f"{theirs['real_time'] / ours['real_time']:.2f}x")
        lines.append("| " + " | ".join(cells) + " |")
    per_byte = counts["per_byte"]
    lines += [
        "",
        f"Instructions per data byte at {human_size(counts['size'])} (callgrind, exact"
        f" from run to run): **{per_byte['core']:.2f}** for `tagged_crc32`,"
        f" {per_byte['plain']:.2f} for the plain loop, {per_byte['word']:.2f} for"
        " the word loop. The time is bound by the loop-carried path, not by the"
        " instruction count.",
        "",
    ]
    return lines


TARGET_TITLES = {
    "armhf": "32-bit ARM, the shipped target (ARMv7-A, Thumb-2, hard-float)",
    "arm64": "64-bit ARM (AArch64), the arm64 package's and wheel's",
}
LOOP_NAMES = {
    "core": "tagged_crc32",
    "byte_feed": "byte feed (0.2.0's loop)",
    "plain": "plain loop",
    "word": "word loop",
}


def arm_section(arm: dict[str, Any]) -> list[str]:
    core = arm["loops"]["core"]
    others = [key for key in arm["loops"] if key != "core"]
    lines = [
        f"## {TARGET_TITLES[arm['target']]}: static figures",
        "",
        f"Instructions per byte are counted in the inner loop of each function as"
        f" Debian 13's cross compiler built it with the target's flags (read from"
        f" the object's disassembly); cycles per byte are llvm-mca"
        f" {arm['llvm_mca']}'s on each distinct pipeline model that LLVM has for"
        f" the target, named by one core that uses it. The chain floor is the"
        f" slowest loop-carried dependency chain at the model's latencies: no"
        f" schedule runs the loop faster. The tail is the byte loop that takes"
        f" the bytes past the last whole word (and all of an input shorter than"
        f" one). `tagged_crc32` here: {core['instructions_per_byte']:.2f}"
        f" instructions per byte, {core['bytes_per_iteration']} bytes per"
        f" iteration, {core['outside_loops']} instructions outside its loops.",
        "",
        "| model | pipeline | tagged_crc32 | chain floor | tail | "
        + " | ".join(LOOP_NAMES.get(key, key) for key in others)
        + " |",
        "|---|---|---:|---:|---:|" + "---:|" * len(others),
    ]
    for model, figures in core["models"].items():
        tail = figures.get("tail_cycles_per_byte")
        cells = [
            model,
            figures["pipeline"],
            f"{figures['cycles_per_byte']:.2f}",
            f"{figures['chain_cycles_per_byte']:.2f}",
            "-" if tail is None else f"{tail:.2f}",
        ] + [f"{arm['loops'][key]['models'][model]['cycles_per_byte']:.2f}" for key in others]
        lines.append("| " + " | ".join(cells) + " |")
    lines += [
        "",
        "Instructions per byte: "
        + ", ".join(
            f"{LOOP_NAMES.get(key, key)} {loop['instructions_per_byte']:.2f}"
            for key, loop in arm["loops"].items()
        )
        + ".",
        "",
        "`tagged_crc32`'s loop-carried chain on each model (each instruction's"
        f" latency in the model, in cycles, per {core['bytes_per_iteration']} bytes):",
        "",
    ]
    for model, figures in core["models"].items():
        lines.append(f"- {model}: `{' → '.join(figures['chain'])}`")
    lines.append("")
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


def against_section(against: dict[str, Any]) -> list[str]:
    lines = [
        f"## Against {against['other']}",
        "",
        "This tree's `crc32` against that build of the module, both loaded into"
        " one process and timed in alternation; the median over"
        f" {against['rounds']} rounds of the ratio of this tree's time to the"
        " other's (below 1: this tree is faster).",
        "",
        "| size | this / other |",
        "|---:|---:|",
    ]
    for size, ratio in against["ratios"].items():
        lines.append(f"| {human_size(int(size))} | {ratio:.3f} |")
    lines.append("")
    return lines


def main() -> None:
    arguments = sys.argv[1:]
    against = None
    if arguments[:1] == ["--against"]:
        against = json.loads(Path(arguments[1]).read_text())
        arguments = arguments[2:]
    core_json, counts_json, python_json, armhf_json, arm64_json, results, plot_path = map(
        Path, arguments[:7]
    )
    core = json.loads(core_json.read_text())
    counts = json.loads(counts_json.read_text())
    arms = [json.loads(path.read_text()) for path in (armhf_json, arm64_json)]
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
    sections = core_section(core, counts) + [line for arm in arms for line in arm_section(arm)]
    sections += python_lines + (against_section(against) if against is not None else [])
    results.write_text("\n".join(header + sections))
    plot(medians, plot_path)
    print(results.read_text())


if __name__ == "__main__":
    main()
