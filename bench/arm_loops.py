"""Static figures for the checksum loops as built for an ARM target.

For each loop, read from the disassembly of the built object (never typed
in): its inner loop's instructions per data byte, the instructions outside
its loops, and llvm-mca's cycles per byte on each distinct pipeline model
that LLVM has for the target, in order or out of order, beside the
loop-carried dependency chain that the model's latencies make the slowest
(the floor that no schedule goes below). One table look-up is one data byte,
so a loop body's look-ups give the bytes it handles per iteration; where a
word-fed loop leaves the last bytes to a byte loop, that tail's cycles per
byte are given too.

Usage: python bench/arm_loops.py armhf|arm64 OBJDUMP LLVM_MCA OUT.json NAME=ARCHIVE:SYMBOL...
"""

import json
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any


@dataclass(frozen=True)
class Target:
    """How to read one target's disassembly, and the pipeline models to run."""

    triple: str
    # Each distinct scheduling model in LLVM 19 for the target, named by one
    # CPU that uses it, with True where the model issues in order.
    models: dict[str, bool]
    branch: re.Pattern[str]
    table_lookup: re.Pattern[str]
    register: re.Pattern[str]


TARGETS = {
    # Cortex-A12, A15 and A17 use the A9's model, A72 the A57's; LLVM has
    # none of the A5, A7, A8 or of the A53 in 32-bit mode, so the in-order
    # cores of other profiles that run the same Thumb-2 code stand in for them.
    "armhf": Target(
        triple="thumbv7-linux-gnueabihf",
        models={
            "cortex-a9": False,
            "swift": False,
            "cortex-a57": False,
            "cortex-m4": True,
            "cortex-m7": True,
            "cortex-m55": True,
            "cortex-m85": True,
            "cortex-r52": True,
        },
        branch=re.compile(
            r"^(b(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?|cbn?z)(\.[nw])?$"
        ),
        table_lookup=re.compile(r"^ldr(\.w)? \w+, \[\w+, \w+, lsl #2\]$"),
        register=re.compile(r"\b(r\d+|ip|sl|fp|lr)\b"),
    ),
    # Every AArch64 model in LLVM 19 that has a scheduling model of its own
    # (the CPU that names it stands for the others that share it).
    "arm64": Target(
        triple="aarch64-linux-gnu",
        models={
            "cortex-a53": True,
            "cortex-a55": True,
            "cortex-a510": True,
            "thunderx": True,
            "cortex-a57": False,
            "neoverse-n1": False,
            "neoverse-n2": False,
            "neoverse-v1": False,
            "neoverse-v2": False,
            "a64fx": False,
            "ampere1": False,
            "ampere1b": False,
            "apple-a7": False,
            "exynos-m3": False,
            "exynos-m4": False,
            "exynos-m5": False,
            "falkor": False,
            "kryo": False,
            "thunderx2t99": False,
            "thunderx3t110": False,
            "tsv110": False,
        },
        branch=re.compile(
            r"^(b(\.(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le))?|cbn?z|tbn?z)$"
        ),
        table_lookup=re.compile(r"^ldr w\d+, \[x\d+, [wx]\d+, (lsl|uxtw|sxtw) #2\]$"),
        register=re.compile(r"\b[wx](\d+)\b"),
    ),
}
ITERATIONS = 1000


@dataclass(frozen=True)
class Instruction:
    address: int
    mnemonic: str
    operands: str

    def text(self) -> str:
        return f"{self.mnemonic} {self.operands}".strip()


def is_branch(target: Target, instruction: Instruction) -> bool:
    return target.branch.match(instruction.mnemonic) is not None


def branch_target(target: Target, instruction: Instruction) -> int:
    return int(instruction.operands.split()[-2], 16) if is_branch(target, instruction) else -1


def is_table_lookup(target: Target, instruction: Instruction) -> bool:
    return target.table_lookup.match(instruction.text()) is not None


def disassemble(objdump: str, archive: str, symbol: str) -> list[Instruction]:
    listing = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", archive], check=True, capture_output=True, text=True
    ).stdout
    instructions: list[Instruction] = []
    inside = False
    for line in listing.splitlines():
        if line.endswith(">:"):
            # The mangled name's own: a length before it, its parameters after.
            inside = re.search(rf"\d{re.escape(symbol)}E", line) is not None
            continue
        match = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*([^@/]*)", line)
        if inside and match and not match.group(2).startswith("."):
            address, mnemonic, operands = match.groups()
            instructions.append(Instruction(int(address, 16), mnemonic, operands.strip()))
    if not instructions:
        raise SystemExit(f"no function matching {symbol!r} in {archive}")
    return instructions


def loops(target: Target, function: list[Instruction]) -> list[list[Instruction]]:
    """Every loop body: from a backward branch's target to the branch."""
    return [
        [i for i in function if branch_target(target, branch) <= i.address <= branch.address]
        for branch in function
        if is_branch(target, branch) and branch_target(target, branch) <= branch.address
    ]


def mca_source(target: Target, body: list[Instruction]) -> str:
    # llvm-mca takes the unified syntax; it needs no width suffixes, and the
    # backward branch goes to a label at the top (after a register operand
    # for the compare-and-branch forms).
    lines = [".Lloop:"]
    for instruction in body:
        mnemonic = re.sub(r"\.[nw]$", "", instruction.mnemonic)
        operands = instruction.operands
        if is_branch(target, instruction):
            operands = re.sub(r"[0-9a-f]+ <[^>]*>$", ".Lloop", operands)
        lines.append(f"\t{mnemonic}\t{operands}")
    return "\n".join(lines) + "\n"


def simulate(llvm_mca: str, target: Target, model: str, source: str) -> tuple[int, list[int]]:
    """Cycles for ITERATIONS iterations, and each instruction's latency."""
    report = subprocess.run(
        [llvm_mca, f"-mtriple={target.triple}", f"-mcpu={model}", f"-iterations={ITERATIONS}"],
        input=source,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    match = re.search(r"Total Cycles:\s+(\d+)", report)
    info = report.split("Instruction Info:", 1)[-1]
    latencies = [int(row.group(1)) for row in re.finditer(r"^\s*\d+\s+(\d+)\s+\d", info, re.M)]
    if match is None or len(latencies) != source.count("\t") // 2:
        raise SystemExit(f"no cycle count from llvm-mca for {model}:\n{report}")
    return int(match.group(1)), latencies


ALIASES = {"ip": "r12", "sl": "r10", "fp": "r11"}
NO_DESTINATION = re.compile(r"^(cmp|cmn|tst|teq|str|b|cb|tb)")
TWO_ADDRESS = re.compile(r"^(eor|and|orr|bic|add|adc|sub|sbc|rsb|mul|lsl|lsr|asr)s?(\.[nw])?$")


def registers(target: Target, text: str) -> list[str]:
    # w5 and x5 are one register.
    return [ALIASES.get(r, r) for r in target.register.findall(text)]


def reads_and_writes(target: Target, instruction: Instruction) -> tuple[set[str], set[str]]:
    operands = instruction.operands
    if is_branch(target, instruction) or not operands:
        return set(), set()
    names = registers(target, operands)
    if NO_DESTINATION.match(instruction.mnemonic):
        return set(names), set()
    destination, rest = names[0], names[1:]
    reads, writes = set(rest), {destination}
    if TWO_ADDRESS.match(instruction.mnemonic) and operands.count(",") == 1:
        reads.add(destination)  # Thumb's "eors r0, r4" is r0 ^= r4
    base = re.search(r"\[(\w+)[^\]]*\](, #|!)", operands)  # written back
    if base:
        writes.update(registers(target, base.group(1)))
    return reads, writes


def loop_carried_chain(
    target: Target, body: list[Instruction], latencies: list[int]
) -> tuple[int, list[int]]:
    """The slowest dependency cycle from one iteration into the next: its
    latency and its instructions, by index into the body."""
    size = len(body)
    effects = [reads_and_writes(target, instruction) for instruction in body] * 2
    best: tuple[int, list[int]] = (0, [])
    for start in range(size):
        # Longest path from `start` in one iteration to `start` in the next.
        longest: dict[int, tuple[int, list[int]]] = {start: (0, [start])}
        for position in range(start + 1, start + size + 1):
            reads = effects[position][0]
            for producer in sorted(longest, reverse=True):
                if producer >= position or not reads & effects[producer][1]:
                    continue
                # Only the latest writer of a register feeds this instruction.
                written = effects[producer][1] & reads
                if any(written & effects[between][1] for between in range(producer + 1, position)):
                    continue
                length, path = longest[producer]
                candidate = (length + latencies[producer % size], [*path, position])
                if candidate[0] > longest.get(position, (-1, []))[0]:
                    longest[position] = candidate
        if start + size in longest and longest[start + size][0] > best[0]:
            length, path = longest[start + size]
            best = (length, [p % size for p in path[:-1]])
    return best


def analyse(
    target: Target, objdump: str, llvm_mca: str, archive: str, symbol: str
) -> dict[str, Any]:
    function = disassemble(objdump, archive, symbol)
    bodies = loops(target, function)
    inner = max(bodies, key=lambda body: sum(is_table_lookup(target, i) for i in body))
    bytes_per_iteration = sum(is_table_lookup(target, i) for i in inner)
    if bytes_per_iteration == 0:
        raise SystemExit(f"no loop of {symbol!r} in {archive} looks up the table")
    # A loop fed by words leaves the bytes past the last word to a byte loop.
    tails = [body for body in bodies if sum(is_table_lookup(target, i) for i in body) == 1]
    tail = tails[0] if bytes_per_iteration > 1 and tails else None
    in_loops = {i.address for body in bodies for i in body}
    models: dict[str, Any] = {}
    for model, in_order in target.models.items():
        cycles, latencies = simulate(llvm_mca, target, model, mca_source(target, inner))
        chain_latency, chain = loop_carried_chain(target, inner, latencies)
        models[model] = {
            "pipeline": "in order" if in_order else "out of order",
            "cycles_per_byte": cycles / (ITERATIONS * bytes_per_iteration),
            "chain_cycles_per_byte": chain_latency / bytes_per_iteration,
            "chain": [f"{inner[i].text()} ({latencies[i]})" for i in chain],
        }
        if tail is not None:
            tail_cycles, _ = simulate(llvm_mca, target, model, mca_source(target, tail))
            models[model]["tail_cycles_per_byte"] = tail_cycles / ITERATIONS
    return {
        "instructions_per_byte": len(inner) / bytes_per_iteration,
        "bytes_per_iteration": bytes_per_iteration,
        "outside_loops": sum(i.address not in in_loops for i in function),
        "loop": [i.text() for i in inner],
        "tail": [i.text() for i in tail] if tail is not None else [],
        "models": models,
    }


def main() -> None:
    name, objdump, llvm_mca, out = sys.argv[1], sys.argv[2], sys.argv[3], Path(sys.argv[4])
    target = TARGETS[name]
    version = re.search(
        r"version ([\d.]+)",
        subprocess.run([llvm_mca, "--version"], check=True, capture_output=True, text=True).stdout,
    )
    if version is None:
        raise SystemExit(f"{llvm_mca} --version names no version")
    results: dict[str, Any] = {"target": name, "llvm_mca": version.group(1), "loops": {}}
    for argument in sys.argv[5:]:
        loop, location = argument.split("=", 1)
        archive, symbol = location.rsplit(":", 1)
        results["loops"][loop] = analyse(target, objdump, llvm_mca, archive, symbol)
    out.write_text(json.dumps(results, indent=2) + "\n")
    for loop, figures in results["loops"].items():
        per_byte = figures["instructions_per_byte"]
        print(f"{name} {loop}: {per_byte:.2f} instructions/B; cycles/B:")
        # A few models a line, so that no line runs long.
        models = [
            f"{model} {model_figures['cycles_per_byte']:.2f}"
            for model, model_figures in figures["models"].items()
        ]
        for start in range(0, len(models), 4):
            print("  " + ", ".join(models[start : start + 4]))


if __name__ == "__main__":
    main()
