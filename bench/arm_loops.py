"""Static figures for the checksum loops as built for the shipped target.

For each loop, read from the disassembly of the built object (never typed
in): its inner loop's instructions per data byte, the instructions outside
its loops, and llvm-mca's cycles per byte on each ARMv7-A-class pipeline
model that LLVM has, beside the loop-carried dependency chain that the
model's latencies make the slowest. One table look-up is one data
byte, so a loop body's look-ups give the bytes it handles per iteration.

Usage: python bench/arm_loops.py OBJDUMP LLVM_MCA OUT.json NAME=ARCHIVE:SYMBOL...
"""

import json
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any

TRIPLE = "thumbv7-linux-gnueabihf"
# The ARMv7-A-class scheduling models in LLVM: Cortex-A12, A15 and A17 use
# the A9's, Cortex-A72 the A57's; A5, A7, A8 and A53 have none.
OUT_OF_ORDER = ("cortex-a9", "swift", "cortex-a57")
# LLVM models no in-order application core (A7, A53 and the like); two
# in-order cores of other profiles that run the same Thumb-2 code stand in for
# them: the dual-issue Cortex-M7 and the single-issue Cortex-R52.
IN_ORDER_PROXIES = ("cortex-m7", "cortex-r52")
MODELS = OUT_OF_ORDER + IN_ORDER_PROXIES
ITERATIONS = 1000
BRANCH = re.compile(r"^(b(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?|cbn?z)(\.[nw])?$")
TABLE_LOOKUP = re.compile(r"^ldr(\.w)?$")


@dataclass(frozen=True)
class Instruction:
    address: int
    mnemonic: str
    operands: str

    def is_branch(self) -> bool:
        return BRANCH.match(self.mnemonic) is not None

    def target(self) -> int:
        return int(self.operands.split()[-2], 16) if self.is_branch() else -1

    def is_table_lookup(self) -> bool:
        return TABLE_LOOKUP.match(self.mnemonic) is not None and ", lsl #2]" in self.operands

    def text(self) -> str:
        return f"{self.mnemonic} {self.operands}".strip()


def disassemble(objdump: str, archive: str, symbol: str) -> list[Instruction]:
    listing = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", archive], check=True, capture_output=True, text=True
    ).stdout
    instructions: list[Instruction] = []
    inside = False
    for line in listing.splitlines():
        if line.endswith(">:"):
            inside = symbol in line
            continue
        match = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*([^@]*)", line)
        if inside and match and not match.group(2).startswith("."):
            address, mnemonic, operands = match.groups()
            instructions.append(Instruction(int(address, 16), mnemonic, operands.strip()))
    if not instructions:
        raise SystemExit(f"no function matching {symbol!r} in {archive}")
    return instructions


def loops(function: list[Instruction]) -> list[list[Instruction]]:
    """Every loop body: from a backward branch's target to the branch."""
    return [
        [i for i in function if branch.target() <= i.address <= branch.address]
        for branch in function
        if branch.is_branch() and branch.target() <= branch.address
    ]


def mca_source(body: list[Instruction]) -> str:
    # llvm-mca takes the unified syntax; it needs no width suffixes, and the
    # backward branch goes to a label at the top.
    lines = [".Lloop:"]
    for instruction in body:
        mnemonic = re.sub(r"\.[nw]$", "", instruction.mnemonic)
        operands = ".Lloop" if instruction.is_branch() else instruction.operands
        lines.append(f"\t{mnemonic}\t{operands}")
    return "\n".join(lines) + "\n"


def simulate(llvm_mca: str, model: str, source: str) -> tuple[int, list[int]]:
    """Cycles for ITERATIONS iterations, and each instruction's latency."""
    report = subprocess.run(
        [llvm_mca, f"-mtriple={TRIPLE}", f"-mcpu={model}", f"-iterations={ITERATIONS}"],
        input=source,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    match = re.search(r"Total Cycles:\s+(\d+)", report)
    info = report.split("Instruction Info:", 1)[-1]
    latencies = [int(row.group(1)) for row in re.finditer(r"^\s*\d+\s+(\d+)\s+\d", info, re.M)]
    if match is None or not latencies:
        raise SystemExit(f"no cycle count from llvm-mca for {model}:\n{report}")
    return int(match.group(1)), latencies


ALIASES = {"ip": "r12", "sl": "r10", "fp": "r11"}
NO_DESTINATION = re.compile(r"^(cmp|cmn|tst|teq|str|b|cb)")
TWO_ADDRESS = re.compile(r"^(eor|and|orr|bic|add|adc|sub|sbc|rsb|mul)s?(\.[nw])?$")


def registers(text: str) -> list[str]:
    return [ALIASES.get(r, r) for r in re.findall(r"\b(r\d+|ip|sl|fp|lr)\b", text)]


def reads_and_writes(instruction: Instruction) -> tuple[set[str], set[str]]:
    operands = instruction.operands
    if instruction.is_branch() or not operands:
        return set(), set()
    names = registers(operands)
    if NO_DESTINATION.match(instruction.mnemonic):
        return set(names), set()
    destination, rest = names[0], names[1:]
    reads, writes = set(rest), {destination}
    if TWO_ADDRESS.match(instruction.mnemonic) and operands.count(",") == 1:
        reads.add(destination)  # "eors r0, r4" is r0 ^= r4
    base = re.search(r"\[(\w+)[^\]]*\](, #|!)", operands)  # written back
    if base:
        writes.add(ALIASES.get(base.group(1), base.group(1)))
    return reads, writes


def loop_carried_chain(body: list[Instruction], latencies: list[int]) -> tuple[int, list[int]]:
    """The slowest dependency cycle from one iteration into the next: its
    latency and its instructions, by index into the body."""
    size = len(body)
    effects = [reads_and_writes(instruction) for instruction in body] * 2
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


def analyse(objdump: str, llvm_mca: str, archive: str, symbol: str) -> dict[str, Any]:
    function = disassemble(objdump, archive, symbol)
    bodies = loops(function)
    inner = max(bodies, key=lambda body: sum(i.is_table_lookup() for i in body))
    bytes_per_iteration = sum(i.is_table_lookup() for i in inner)
    in_loops = {i.address for body in bodies for i in body}
    models: dict[str, Any] = {}
    for model in MODELS:
        cycles, latencies = simulate(llvm_mca, model, mca_source(inner))
        chain_latency, chain = loop_carried_chain(inner, latencies)
        models[model] = {
            "pipeline": "in-order proxy" if model in IN_ORDER_PROXIES else "out-of-order",
            "cycles_per_byte": cycles / (ITERATIONS * bytes_per_iteration),
            "chain_cycles_per_byte": chain_latency / bytes_per_iteration,
            "chain": [f"{inner[i].text()} ({latencies[i]})" for i in chain],
        }
    return {
        "instructions_per_byte": len(inner) / bytes_per_iteration,
        "bytes_per_iteration": bytes_per_iteration,
        "outside_loops": sum(i.address not in in_loops for i in function),
        "loop": [i.text() for i in inner],
        "models": models,
    }


def main() -> None:
    objdump, llvm_mca, out = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    version = re.search(
        r"version ([\d.]+)",
        subprocess.run([llvm_mca, "--version"], check=True, capture_output=True, text=True).stdout,
    )
    if version is None:
        raise SystemExit(f"{llvm_mca} --version names no version")
    results: dict[str, Any] = {"llvm_mca": version.group(1), "loops": {}}
    for argument in sys.argv[4:]:
        name, location = argument.split("=", 1)
        archive, symbol = location.rsplit(":", 1)
        results["loops"][name] = analyse(objdump, llvm_mca, archive, symbol)
    out.write_text(json.dumps(results, indent=2) + "\n")
    for name, loop in results["loops"].items():
        cycles = ", ".join(
            f"{model} {figures['cycles_per_byte']:.2f}" for model, figures in loop["models"].items()
        )
        print(f"{name}: {loop['instructions_per_byte']:.2f} instructions/B; cycles/B: {cycles}")


if __name__ == "__main__":
    main()
