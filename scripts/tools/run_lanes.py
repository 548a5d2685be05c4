#!/usr/bin/env python3
"""scripts/lanes: lists the lanes of scripts/tables/lanes.txt; `run` runs
them as CI does, under ninja, with a package cache for their roots, then
prints a table of every run."""

import argparse
import contextlib
import fcntl
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import IO
from urllib.parse import urlsplit

ROOT = Path(__file__).resolve().parents[2]
# Relative, as ninja runs in ROOT and names its outputs so in its log.
LOGS = Path("build/lanes")
# Of the memory available, what this process and whatever starts meanwhile take.
MEMORY_SPARE_BYTES = 1 << 30
UNKNOWN_SECONDS = 60
STARVING_SECONDS = 60
DIE_WITH_PARENT = ["setpriv", "--pdeathsig", "KILL", "--"]


@dataclass
class Run:
    lane: str
    args: list[str]
    gib: int
    needs: list[str]
    # Names its log and mark: a lane run several times by its first argument.
    name: str
    command: str = ""

    @property
    def title(self) -> str:
        return " ".join([self.lane, *self.args])

    def path(self, suffix: str) -> Path:
        return LOGS / f"{self.name}{suffix}"

    def result(self) -> str:
        if self.path(".skipped").exists():
            return "skip"
        if self.path(".passed").exists():
            return "pass"
        if not self.path(".log").exists():
            return "not run"
        failed = self.path(".failed")
        status = int(failed.read_text()) if failed.exists() else 128 + signal.SIGKILL
        return "stopped" if status > 128 else f"fail (exit {status})"

    def times(self) -> tuple[int, int] | None:
        with contextlib.suppress(OSError, ValueError):
            real, user, system = map(float, self.path(".cpu").read_text().split()[-3:])
            return round(real), round(user + system)
        return None

    def skips(self) -> list[str]:
        skips = self.path(".skips")
        return [line for line in skips.read_text().splitlines() if line] if skips.exists() else []


def output(*command: str | Path) -> str:
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def read_runs() -> list[Run]:
    """Each lane's runs in CI: one for each architecture of a {ROLE}, at its bits' figure."""
    runs: list[Run] = []
    for line in output(ROOT / "scripts/lib/lane-table").splitlines():
        lane, ci, needs, _makes, figures, _what = line.split("\037")
        written = [args.split() for args in ci.split(";")] if ci else [[]]
        gib = figures.split(";")
        gib *= len(written) if len(gib) == 1 else 1
        if len(gib) != len(written):
            sys.exit(f"lanes.txt: {lane} has {len(written)} runs and {len(gib)} figures")
        expanded: list[tuple[list[str], int]] = []
        for args, figure in zip(written, gib, strict=True):
            narrow, _, wide = figure.partition("/")
            if not (roles := [word for word in args if word.startswith("{")]):
                expanded.append((args, int(wide or narrow)))
                continue
            for arch in output(ROOT / "scripts/lib/arch-table", "--with", roles[0][1:-1]).split():
                bits = output(ROOT / "scripts/lib/arch-table", arch, "bits").strip()
                each = int(narrow if bits == "32" else wide or narrow)
                expanded.append(([arch if word == roles[0] else word for word in args], each))
        for args, each in expanded:
            name = f"{lane}-{args[0]}" if len(expanded) > 1 else lane
            runs.append(Run(lane, args, each, needs.split(), name))
    return runs


def wanted(runs: list[Run], names: list[str]) -> list[Run]:
    """The named lanes' runs and those of every lane they need."""
    needs = {run.lane: run.needs for run in runs}

    def closure(name: str) -> set[str]:
        if name not in needs:
            sys.exit(f"lanes: no lane {name} (scripts/lanes lists them)")
        return {name}.union(*map(closure, needs[name]))

    chosen = set().union(*map(closure, names or needs))
    return [run for run in runs if run.lane in chosen]


def memory_available(
    meminfo: Path = Path("/proc/meminfo"),
    cgroup: Path = Path("/proc/self/cgroup"),
    hierarchy: Path = Path("/sys/fs/cgroup"),
) -> int:
    """MemAvailable, or less where this process's cgroup or one above it has a memory.max."""
    fields = dict(line.split(":", 1) for line in meminfo.read_text().splitlines())
    available = int(fields["MemAvailable"].split()[0]) << 10
    for line in cgroup.read_text().splitlines():
        if not line.startswith("0::"):
            continue
        folder = hierarchy / line.split(":", 2)[2].lstrip("/")
        for each in [folder, *folder.parents]:
            if not each.is_relative_to(hierarchy):
                break
            with contextlib.suppress(OSError, ValueError):
                if (limit := (each / "memory.max").read_text().strip()) != "max":
                    used = int((each / "memory.current").read_text())
                    available = min(available, int(limit) - used)
    return available


def hold(tokens: Path, gib: int, command: list[str], fail_fast: bool = False) -> None:
    """Runs COMMAND once this holds GIB of the budget's one-GiB TOKENS (all of
    them, if it needs more), till COMMAND ends; with FAIL_FAST, not after a
    run has failed meanwhile. A run takes all it needs at once or none, so
    that any run that fits may go; one that has waited STARVING_SECONDS
    gathers what comes free, and the others wait behind it."""
    every = sorted(tokens.glob("token-*"))
    wanted = min(gib, len(every))
    held: list[IO[str]] = []
    began = time.monotonic()
    with (tokens / "gathering").open("a") as gathering:
        while len(held) < wanted:
            fcntl.flock(gathering, fcntl.LOCK_EX)
            for token in every:
                stream = token.open("a")
                try:
                    fcntl.flock(stream, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    stream.close()
                    continue
                held.append(stream)
                if len(held) == wanted:
                    break
            if len(held) < wanted and time.monotonic() - began < STARVING_SECONDS:
                for each in held:
                    each.close()
                held = []
                fcntl.flock(gathering, fcntl.LOCK_UN)
            if len(held) < wanted:
                time.sleep(0.5)
    if fail_fast and any(tokens.parent.glob("*.failed")):
        sys.exit("lanes hold: not started after a failure (--fail-fast)")
    # ninja signals the whole group: COMMAND gets a stop too, and this waits
    # for its verdict. The tokens stay here: a lane's tools want low fds free.
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(signum, lambda _signum, _frame: None)
    status = subprocess.run([*DIE_WITH_PARENT, *command], check=False).returncode
    sys.exit(status if status >= 0 else 128 - status)


def last_seconds(log: Path) -> dict[str, float]:
    """Each mark's time in ninja's log, by its last entry."""
    seconds: dict[str, float] = {}
    with contextlib.suppress(FileNotFoundError):
        for line in log.read_text().splitlines()[1:]:
            start, end, _, mark, *_ = line.split("\t")
            seconds[mark] = (int(end) - int(start)) / 1000
    return seconds


def keep_times(kept_log: Path, runs: list[Run], seconds: dict[str, float]) -> None:
    """SECONDS with each run's own time, not its wait for memory, that the
    next run orders by: in ninja's log's form, written aside and renamed."""
    seconds = seconds | {
        str(run.path(".passed")): times[0] for run in runs if (times := run.times())
    }
    entries = [f"0\t{round(each * 1000)}\t0\t{mark}\t0\n" for mark, each in seconds.items()]
    aside = kept_log.with_name(f".{kept_log.name}.{os.getpid()}")
    aside.write_text("".join(["# ninja log v5\n", *entries]))
    aside.replace(kept_log)


def manifest(
    runs: list[Run], budget: int, cpus: int, seconds: dict[str, float], fail_fast: bool = False
) -> str:
    """build.ninja, the longest chains by SECONDS first, of equal ones the
    largest: ninja 1.11 keeps that order; 1.12 its critical path in edges first.
    Each run first holds its GiB of BUDGET (scripts/lanes hold), and takes
    that share of the CPUs."""

    def chain(run: Run) -> float:
        after = [other for other in runs if run.lane in other.needs]
        own = seconds.get(str(run.path(".passed")), UNKNOWN_SECONDS)
        return own + max(map(chain, after), default=0)

    lines = [
        f"ninja_required_version = 1.10\nbuilddir = {LOGS}\nrule lane",
        # exec: a shell between would die of a stop, and take the edge along.
        "  command = exec setpriv --pdeathsig KILL -- scripts/lanes hold"
        f"{' --fail-fast' * fail_fast} {LOGS / 'memory'} $gib scripts/lib/run-logged $log $out"
        " env RUVELCRC_JOBS=$cpus RUVELCRC_RUN_GIB=$gib $lane\n  description = $title",
    ]
    for run in sorted(runs, key=lambda run: (chain(run), run.gib), reverse=True):
        needs = [str(need.path(".passed")) for need in runs if need.lane in run.needs]
        command = run.command or " ".join([f"scripts/{run.lane}", *run.args])
        lines += [
            f"build {run.path('.passed')}: lane | {' '.join(needs)}".rstrip(" |"),
            f"  log = {run.path('.log')}\n  lane = {command.replace('$', '$$')}",
            # A quarter at least: a small run may make a large cache entry, as
            # wheels makes the free-threaded CPython that others wait for.
            f"  cpus = {max(1, cpus // 4, cpus * min(run.gib, budget) // budget)}",
            f"  gib = {run.gib}",
            f"  title = {run.title}",
        ]
    return "\n".join(lines) + "\n"


def make_tokens(folder: Path, budget: int) -> None:
    """BUDGET one-GiB tokens, afresh: a stopped run's holders keep the old files."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for number in range(budget):
        (folder / f"token-{number}").touch()


def run_ninja(arguments: list[str]) -> int:
    """ninja, passed a stop from outside, and waited for while it stops every edge."""
    ninja = subprocess.Popen(
        [*DIE_WITH_PARENT, "ninja", "-C", str(ROOT), "-f", str(LOGS / "build.ninja"), *arguments],
        stdin=subprocess.DEVNULL,
    )
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda signum, _frame: ninja.send_signal(signum))
    return ninja.wait()


def package_cache_command(folder: Path, archives: list[str], port: int) -> list[str]:
    """apt-cacher-ng in the foreground with no configuration but this: it
    forwards only to ARCHIVES and follows no redirect, so it is no open proxy."""
    (folder / "conf").mkdir(parents=True, exist_ok=True)
    (folder / "conf/run.conf").touch()
    ports = " ".join(sorted({str(urlsplit(archive).port or 80) for archive in archives}))
    settings = [
        *("ForeGround=1", "BindAddress=127.0.0.1", f"Port={port}", "ForceManaged=1", "RedirMax=0"),
        f"AllowUserPorts={ports}",
        f"CacheDir={folder / 'cache'}",
        f"LogDir={folder / 'log'}",
        f"SocketPath={folder / 'socket'}",
        f"PidFile={folder / 'pid'}",
        *(f"Remap-archive{i}={a.removeprefix('http://')} ; {a}" for i, a in enumerate(archives)),
    ]
    return ["apt-cacher-ng", "-c", str(folder / "conf"), *settings]


def free_port() -> int:
    """A free port below 32768: apt-cacher-ng takes no higher one."""
    for port in random.sample(range(20000, 32768), 100):
        with socket.socket() as probe, contextlib.suppress(OSError):
            probe.bind(("127.0.0.1", port))
            return port
    sys.exit("lanes run: no free port below 32768 for the package cache")


def wait_for_port(port: int, process: subprocess.Popen[bytes], seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while process.poll() is None and time.monotonic() < deadline:
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 1):
            return True
        time.sleep(0.5)
    return False


def start_package_cache(folder: Path) -> subprocess.Popen[bytes] | None:
    """The package cache in the build environment (made first if need be), for
    the host's http:// archives; sets RUVELCRC_APT_PROXY."""
    archives = output(ROOT / "scripts/lib/debian-mirror", "--all").split()
    if not archives:
        print("::: no http:// archive in this host's apt sources: each root fetches its own")
        return None
    port = free_port()
    log = folder.with_suffix(".log")
    print(f"::: the package cache, apt-cacher-ng (log: {log.relative_to(ROOT)})", flush=True)
    command = [*DIE_WITH_PARENT, str(ROOT / "scripts/enter"), "--memory", "1"]
    command += package_cache_command(folder, archives, port)
    with log.open("wb") as stream:
        cache = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stream, stderr=stream)
    if not wait_for_port(port, cache, 3600):
        cache.kill()
        sys.exit(f"lanes run: the package cache did not start; its log: {log.relative_to(ROOT)}")
    os.environ["RUVELCRC_APT_PROXY"] = f"http://127.0.0.1:{port}"
    return cache


def hold_checkout() -> IO[str]:
    """One run per checkout: a second would wipe the first's logs and marks."""
    lock = (LOGS.parent / "lanes.lock").open("a+")
    with contextlib.suppress(BlockingIOError):
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        lock.truncate(0)
        print(os.getpid(), file=lock, flush=True)
        return lock
    lock.seek(0)
    sys.exit(f"lanes run: another run (pid {lock.read().strip()}) is using this checkout")


def summary(runs: list[Run], wall: int) -> tuple[str, bool]:
    """The closing table, each skip's reason once with its runs; and whether none failed."""
    width = max(len(run.title) for run in runs)
    lines = [f"{'lane':<{width}}  {'time':>6}  {'CPU':>6}  result"]
    reasons: dict[str, list[str]] = {}
    for run in runs:
        times = run.times()
        real, cpu = (f"{times[0]} s", f"{times[1]} s") if times else ("-", "-")
        lines.append(f"{run.title:<{width}}  {real:>6}  {cpu:>6}  {run.result()}")
        # A suite run in several interpreters skips the same checks in each.
        for reason in dict.fromkeys(skips := run.skips()):
            count = skips.count(reason)
            reasons.setdefault(reason, []).append(run.title + (f" ({count}x)" if count > 1 else ""))
    lines += [f"skip: {reason}: {', '.join(where)}" for reason, where in reasons.items()]
    results = [run.result() for run in runs]
    passes, skipped = results.count("pass"), results.count("skip")
    failures = len(runs) - passes - skipped
    measured = [times for run in runs if (times := run.times())]
    lines += [
        f"::: {'failed' if failures else 'passed'} in {wall} s"
        f" ({sum(real for real, _ in measured)} s of lanes,"
        f" {sum(cpu for _, cpu in measured)} s of CPU)",
        f"lanes: {passes} passed, {skipped} skipped, {failures} failed;"
        f" {sum(map(len, reasons.values()))} checks skipped",
    ]
    return "\n".join(lines), not failures


def main() -> None:
    parser = argparse.ArgumentParser(prog="scripts/lanes", description=__doc__)
    subparsers = parser.add_subparsers(dest="subcommand")
    run_parser = subparsers.add_parser("run", help="runs the lanes")
    cpus = len(os.sched_getaffinity(0))
    run_parser.add_argument("-j", "--jobs", type=int, default=cpus)
    run_parser.add_argument(
        "--fail-fast", action="store_true", help="start nothing after a failure"
    )
    run_parser.add_argument("lane", nargs="*", help="default: every lane, as CI runs them")
    hold_parser = subparsers.add_parser("hold", help="(for ninja) runs a command holding its GiB")
    hold_parser.add_argument("--fail-fast", action="store_true")
    hold_parser.add_argument("tokens", type=Path)
    hold_parser.add_argument("gib", type=int)
    hold_parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.subcommand == "hold":
        hold(options.tokens, options.gib, options.command, options.fail_fast)
    os.chdir(ROOT)
    if options.subcommand is None:
        table = output(ROOT / "scripts/lib/lane-table").splitlines()
        print("\n".join("scripts/{:<19} {}".format(*line.split("\037")[::5]) for line in table))
        return
    if options.jobs < 1:
        run_parser.error("-j takes 1 or more")
    # The build environment first, made once for every lane.
    environment = Run("environment", [], 1, [], "environment", command="scripts/enter true")
    runs = [environment, *wanted(read_runs(), options.lane)]
    for run in runs[1:]:
        run.needs.append(environment.lane)
    LOGS.mkdir(parents=True, exist_ok=True)
    lock = hold_checkout()
    for old in LOGS.iterdir():
        if old.is_file():
            old.unlink()
    # The runs' times, kept in the cache across checkouts.
    kept_log = Path(output(ROOT / "scripts/lib/cache-dir").strip()) / "lanes.ninja_log"
    budget = max(1, (memory_available() - MEMORY_SPARE_BYTES) >> 30)
    make_tokens(LOGS / "memory", budget)
    seconds = last_seconds(kept_log)
    (LOGS / "build.ninja").write_text(manifest(runs, budget, cpus, seconds, options.fail_fast))
    print(f"::: {len(runs)} runs, {cpus} CPUs, {budget} GiB", flush=True)
    began = time.monotonic()
    package_cache = start_package_cache(ROOT / "build" / "package-cache")
    run_ninja(["-j", str(options.jobs), "-k", "1" if options.fail_fast else "0"])
    if package_cache is not None:
        package_cache.terminate()
        package_cache.wait()
    keep_times(kept_log, runs, seconds)
    text, ok = summary(runs, round(time.monotonic() - began))
    print(text, flush=True)
    lock.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
