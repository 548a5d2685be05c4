"""Runs lanes with their arguments in CI (scripts/tables/lanes.txt) under
ninja: one edge a run, after the build environment and the lanes it needs,
in pools sized so that the runs at once fit the memory available by their
figures. Then a table of every run: its time, its CPU time, its result and
the checks it skipped, with why.

For the length of the run, apt-cacher-ng fetches each Debian package once
for every root that the lanes make.

Usage: python3 scripts/tools/run_lanes.py [-j JOBS] [--fail-fast] [LANE]...
"""

import argparse
import contextlib
import ctypes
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
LOGS = ROOT / "build" / "lanes"
# What the lanes may not count on, of the memory available: this process and
# what else starts meanwhile.
MEMORY_SPARE_BYTES = 1 << 30
# A run's time when ninja's log has none from a run before.
UNKNOWN_SECONDS = 60


@dataclass
class Run:
    lane: str
    args: list[str]
    gib: int
    needs: list[str]
    # Its logs' and mark's name: a lane run more than once is told apart by
    # its first argument.
    name: str
    # A command of its own, else scripts/LANE with ARGS.
    command: str = ""

    @property
    def title(self) -> str:
        return " ".join([self.lane, *self.args])

    def path(self, suffix: str) -> Path:
        return LOGS / f"{self.name}{suffix}"

    def result(self) -> str:
        if self.path(".passed").exists():
            return "pass"
        if not self.path(".log").exists():
            return "not run"
        failed = self.path(".failed")
        status = int(failed.read_text()) if failed.exists() else 128 + signal.SIGKILL
        return "stopped" if status > 128 else f"fail (exit {status})"

    def times(self) -> tuple[int, int] | None:
        """Its wall-clock and CPU seconds, as its edge measured them."""
        with contextlib.suppress(OSError, ValueError):
            real, user, system = map(float, self.path(".cpu").read_text().split()[-3:])
            return round(real), round(user + system)
        return None

    def skips(self) -> dict[str, int]:
        """Each reason, and how often it was given (a suite run in several
        interpreters skips the same checks in each)."""
        try:
            lines = [line for line in self.path(".skips").read_text().splitlines() if line]
        except FileNotFoundError:
            return {}
        return {line: lines.count(line) for line in lines}


def read_runs() -> list[Run]:
    table = subprocess.run(
        [ROOT / "scripts/lib/lane-table"], check=True, capture_output=True, text=True
    ).stdout
    runs: list[Run] = []
    for line in table.splitlines():
        lane, ci, needs, _makes, figures, _what = line.split("\037")
        arguments = [args.split() for args in ci.split(";")] if ci else [[]]
        gib = [int(figure) for figure in figures.split(";")]
        if len(gib) == 1:
            gib *= len(arguments)
        if len(gib) != len(arguments):
            sys.exit(f"lanes.txt: {lane} has {len(arguments)} runs and {len(gib)} figures")
        for args, each in zip(arguments, gib, strict=True):
            name = f"{lane}-{args[0]}" if len(arguments) > 1 else lane
            runs.append(Run(lane, args, each, needs.split(), name))
    return runs


def wanted(runs: list[Run], names: list[str]) -> list[Run]:
    """The named lanes' runs and those of every lane they need."""
    lanes = {run.lane: run.needs for run in runs}
    chosen: set[str] = set()

    def add(name: str) -> None:
        if name not in lanes:
            sys.exit(f"lanes: no lane {name} (scripts/lanes lists them)")
        if name not in chosen:
            chosen.add(name)
            for need in lanes[name]:
                add(need)

    for name in names or list(lanes):
        add(name)
    return [run for run in runs if run.lane in chosen]


def memory_available(
    meminfo: Path = Path("/proc/meminfo"),
    cgroup: Path = Path("/proc/self/cgroup"),
    hierarchy: Path = Path("/sys/fs/cgroup"),
) -> int:
    """The kernel's MemAvailable, or less where this process's cgroup, or one
    above it, has a memory.max."""
    fields = dict(line.split(":", 1) for line in meminfo.read_text().splitlines())
    available = int(fields["MemAvailable"].split()[0]) << 10
    paths = [
        line.split(":", 2)[2] for line in cgroup.read_text().splitlines() if line.startswith("0::")
    ]
    for path in paths:
        folder = hierarchy / path.lstrip("/")
        while folder.is_relative_to(hierarchy):
            with contextlib.suppress(OSError, ValueError):
                limit = (folder / "memory.max").read_text().strip()
                if limit != "max":
                    used = int((folder / "memory.current").read_text())
                    available = min(available, int(limit) - used)
            if folder == hierarchy:
                break
            folder = folder.parent
    return available


def pools(runs: list[tuple[int, float]], budget: int) -> dict[int, int]:
    """For each ceiling, the depth of its pool, for RUNS of (GiB, seconds):
    each run in the pool of the least ceiling at or above its figure, and the
    depths times the ceilings within BUDGET (GiB). Of every choice of
    ceilings among the figures, the one whose busiest pool ends soonest. {}:
    the largest figure is past the budget, so the runs go one at a time."""
    top = max(gib for gib, _ in runs)
    lower = sorted({gib for gib, _ in runs} - {top})
    best: dict[int, int] = {}
    best_load = float("inf")
    for chosen in range(1 << len(lower)):
        ceilings = [gib for bit, gib in enumerate(lower) if chosen >> bit & 1] + [top]
        load = dict.fromkeys(ceilings, 0.0)
        count = dict.fromkeys(ceilings, 0)
        for gib, seconds in runs:
            ceiling = min(c for c in ceilings if gib <= c)
            load[ceiling] += seconds
            count[ceiling] += 1
        depths = {c: 1 for c in ceilings if count[c]}
        left = budget - sum(c * depth for c, depth in depths.items())
        if left < 0:
            continue
        # The next place to the pool that would take longest, while it fits.
        while grows := [c for c in depths if depths[c] < count[c] and c <= left]:
            ceiling = max(grows, key=lambda c: load[c] / depths[c])
            depths[ceiling] += 1
            left -= ceiling
        if (worst := max(load[c] / depth for c, depth in depths.items())) < best_load:
            best, best_load = dict(sorted(depths.items())), worst
    return best


def ceiling_of(gib: int, depths: dict[int, int]) -> int:
    return next(ceiling for ceiling in sorted(depths) if gib <= ceiling)


def last_seconds(log: Path) -> dict[str, float]:
    """Each mark's time in ninja's log (of passed runs), by the last entry."""
    seconds: dict[str, float] = {}
    with contextlib.suppress(FileNotFoundError):
        for line in log.read_text().splitlines()[1:]:
            start, end, _, output, *_ = line.split("\t")
            seconds[output] = (int(end) - int(start)) / 1000
    return seconds


def mark(run: Run) -> str:
    return os.path.relpath(run.path(".passed"), ROOT)


def manifest(runs: list[Run], depths: dict[int, int], cpus: int, seconds: dict[str, float]) -> str:
    """build.ninja: the longest chains first, which ninja 1.11 keeps as its
    order (1.12 orders by the same log's times itself)."""
    by_lane: dict[str, list[Run]] = {}
    for run in runs:
        by_lane.setdefault(run.lane, []).append(run)

    def chain(run: Run) -> float:
        after = [other for other in runs if run.lane in other.needs]
        return seconds.get(mark(run), UNKNOWN_SECONDS) + max(map(chain, after), default=0)

    used = sum(ceiling * depth for ceiling, depth in depths.items()) or max(r.gib for r in runs)
    lines = [
        "ninja_required_version = 1.10",
        f"builddir = {os.path.relpath(LOGS, ROOT)}",
        "rule lane",
        # exec: a shell between would die of the stop, and take the edge along.
        "  command = exec setpriv --pdeathsig KILL -- scripts/lib/run-logged $log $out"
        " env RUVELCRC_JOBS=$cpus RUVELCRC_RUN_GIB=$gib $lane",
        "  description = $title",
    ]
    lines += [f"pool memory{ceiling}\n  depth = {depth}" for ceiling, depth in depths.items()]
    lines += ["pool memory\n  depth = 1"] if not depths else []
    for run in sorted(runs, key=chain, reverse=True):
        inputs = [mark(need) for name in run.needs for need in by_lane[name]]
        ceiling = ceiling_of(run.gib, depths) if depths else run.gib
        command = run.command or " ".join([f"scripts/{run.lane}", *run.args])
        lines += [
            f"build {mark(run)}: lane | {' '.join(inputs)}".rstrip(" |"),
            f"  log = {os.path.relpath(run.path('.log'), ROOT)}",
            f"  lane = {command.replace('$', '$$')}",
            f"  cpus = {max(1, cpus * ceiling // used)}",
            f"  gib = {run.gib}",
            f"  title = {run.title}",
            f"  pool = memory{ceiling if depths else ''}",
        ]
    return "\n".join(lines) + "\n"


def die_with_parent() -> None:
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL)


def run_ninja(arguments: list[str]) -> int:
    """ninja, passed a stop from outside (CI's time limit, ^C), and waited
    for while it stops every edge."""
    ninja = subprocess.Popen(
        ["ninja", "-C", str(ROOT), "-f", str(LOGS / "build.ninja"), *arguments],
        stdin=subprocess.DEVNULL,
        preexec_fn=die_with_parent,
    )

    def forward(signum: int, _frame: object) -> None:
        ninja.send_signal(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    return ninja.wait()


def package_cache_command(folder: Path, archives: list[str], port: int) -> list[str]:
    """apt-cacher-ng in the foreground, its files in FOLDER, with no
    configuration but this: it forwards only to ARCHIVES (ForceManaged, a
    Remap each) and follows no redirect, so that it is no open proxy."""
    (folder / "conf").mkdir(parents=True, exist_ok=True)
    (folder / "conf/run.conf").touch()
    settings = {
        "ForeGround": 1,
        "BindAddress": "127.0.0.1",
        "Port": port,
        "ForceManaged": 1,
        "RedirMax": 0,
        "AllowUserPorts": " ".join(sorted({str(urlsplit(a).port or 80) for a in archives})),
        "CacheDir": folder / "cache",
        "LogDir": folder / "log",
        "SocketPath": folder / "socket",
        "PidFile": folder / "pid",
    }
    remaps = [
        f"Remap-archive{index}={archive.removeprefix('http://')} ; {archive}"
        for index, archive in enumerate(archives)
    ]
    options = [f"{name}={value}" for name, value in settings.items()]
    return ["apt-cacher-ng", "-c", str(folder / "conf"), *options, *remaps]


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
    """The run's package cache in the build environment, which its start
    makes first where it is not made yet; sets RUVELCRC_APT_PROXY. None
    where the host's apt sources name no http:// archive."""
    archives = subprocess.run(
        [ROOT / "scripts/lib/debian-mirror", "--all"], check=True, capture_output=True, text=True
    ).stdout.split()
    if not archives:
        print("::: no http:// archive in this host's apt sources: each root fetches its own")
        return None
    port = free_port()
    print(
        f"::: the package cache, apt-cacher-ng in the environment (log: {shown(folder)}.log)",
        flush=True,
    )
    with (folder.parent / f"{folder.name}.log").open("wb") as log:
        command = package_cache_command(folder, archives, port)
        cache = subprocess.Popen(
            [ROOT / "scripts/enter", "--memory", "1", *command],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent,
        )
    if not wait_for_port(port, cache, 3600):
        cache.kill()
        sys.exit(f"lanes run: the package cache did not start; its log: {shown(folder)}.log")
    os.environ["RUVELCRC_APT_PROXY"] = f"http://127.0.0.1:{port}"
    return cache


def stop_package_cache(cache: subprocess.Popen[bytes] | None) -> None:
    if cache is not None:
        cache.terminate()
        cache.wait()


def hold_checkout() -> IO[str]:
    """One run per checkout: a second would wipe the first's logs and marks."""
    lock = (LOGS.parent / "lanes.lock").open("a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.seek(0)
        holder = lock.read().strip() or "unknown"
        sys.exit(
            f"lanes run: another run (pid {holder}) is using this checkout's build/lanes:"
            " wait for it to end, or stop it"
        )
    lock.truncate(0)
    lock.write(f"{os.getpid()}\n")
    lock.flush()
    return lock


def shown(path: Path) -> str:
    return os.path.relpath(path, ROOT)


def plural(number: int, noun: str) -> str:
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def summary(runs: list[Run], wall: int) -> tuple[str, bool]:
    """The closing table, each skip's reason once with the runs that made it,
    and the closing lines; and whether every run passed."""
    width = max(len(run.title) for run in runs)
    lines = [f"{'lane':<{width}}  {'time':>6}  {'CPU':>6}  result"]
    reasons: dict[str, list[str]] = {}
    for run in runs:
        times = run.times()
        real, cpu = (f"{times[0]} s", f"{times[1]} s") if times else ("-", "-")
        lines.append(f"{run.title:<{width}}  {real:>6}  {cpu:>6}  {run.result()}")
        for reason, count in run.skips().items():
            reasons.setdefault(reason, []).append(run.title + (f" ({count}x)" if count > 1 else ""))
    lines += [f"skip: {reason}: {', '.join(where)}" for reason, where in reasons.items()]
    passes = sum(run.result() == "pass" for run in runs)
    ok = passes == len(runs)
    measured = [times for run in runs if (times := run.times())]
    skips = sum(len(where) for where in reasons.values())
    lines += [
        f"::: {'passed' if ok else 'failed'} in {wall} s"
        f" ({sum(real for real, _ in measured)} s of lanes,"
        f" {sum(cpu for _, cpu in measured)} s of CPU)",
        f"lanes: {passes} passed, {len(runs) - passes} failed, {skips} skipped",
    ]
    return "\n".join(lines), ok


def main() -> None:
    parser = argparse.ArgumentParser(prog="lanes run", description=__doc__.split("\n\n")[0])
    cpus = len(os.sched_getaffinity(0))
    parser.add_argument("-j", "--jobs", type=int, default=cpus)
    parser.add_argument("--fail-fast", action="store_true", help="start nothing after a failure")
    parser.add_argument("lane", nargs="*", help="default: every lane, as CI runs them")
    options = parser.parse_args()
    if options.jobs < 1:
        parser.error("-j takes 1 or more")
    # The build environment first, made once for every lane.
    environment = Run("environment", [], 1, [], "environment", command="scripts/enter true")
    runs = [environment, *wanted(read_runs(), options.lane)]
    for run in runs[1:]:
        run.needs.append(environment.lane)
    LOGS.mkdir(parents=True, exist_ok=True)
    lock = hold_checkout()
    for old in LOGS.iterdir():
        if old.is_file() and old.name != ".ninja_log":
            old.unlink()
    # The times of runs before, kept in the cache across checkouts.
    cache = subprocess.run(
        [ROOT / "scripts/lib/cache-dir"], check=True, capture_output=True, text=True
    ).stdout.strip()
    kept_log = Path(cache) / "lanes.ninja_log"
    with contextlib.suppress(FileNotFoundError):
        shutil.copyfile(kept_log, LOGS / ".ninja_log")
    budget = (memory_available() - MEMORY_SPARE_BYTES) >> 30
    seconds = last_seconds(LOGS / ".ninja_log")
    depths = pools([(run.gib, seconds.get(mark(run), UNKNOWN_SECONDS)) for run in runs], budget)
    (LOGS / "build.ninja").write_text(manifest(runs, depths, cpus, seconds))
    shown = ", ".join(f"{depth} of {ceiling} GiB" for ceiling, depth in depths.items())
    print(
        f"::: {plural(len(runs), 'run')} on {plural(cpus, 'CPU')} and {budget} GiB"
        f" ({shown or 'one at a time'}); logs in build/lanes",
        flush=True,
    )
    began = time.monotonic()
    # Kept across runs in this checkout, which one run holds at a time.
    package_cache = start_package_cache(ROOT / "build" / "package-cache")
    run_ninja(["-j", str(options.jobs), "-k", "1" if options.fail_fast else "0"])
    stop_package_cache(package_cache)
    aside = kept_log.with_name(f".{kept_log.name}.{os.getpid()}")
    with contextlib.suppress(FileNotFoundError):
        shutil.copyfile(LOGS / ".ninja_log", aside)
        aside.replace(kept_log)
    text, ok = summary(runs, round(time.monotonic() - began))
    print(text, flush=True)
    lock.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
