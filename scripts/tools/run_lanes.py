"""Runs lanes with their arguments in CI (scripts/tables/lanes.txt), each run of a
lane as soon as the lanes it needs have passed, up to JOBS at a time (default:
the CPUs this process may use, as nproc counts them), and no more at once than
the memory available holds by the table's figure for each. Each run gets a
share of the CPUs for its own jobs (RUVELCRC_JOBS, scripts/lib/jobs), so that
the shares add up to the CPUs. Among the runs that may start, those on the
longest chains of runs by their last times (kept in the cache, as ninja keeps
its log) go first, and with -j 1 the table's order is kept. First the build
environment is made, once (scripts/enter). Each run writes to its own log in
build/lanes/; the terminal gets a line when a run starts and when it ends, and
what is running then. A failing run's last lines are shown, and the runs
that do not need it go on (with --fail-fast, the run stops there). SIGTERM
or ^C stops every run: each lane's first process passes it on, and its
namespaces end with it. At the end comes a table of every run, its time, the
CPU time it took (its own and its processes', which is what a machine with
fewer CPUs has to find), its result, and each check it skipped, with why.

For the length of the run, an HTTP proxy (scripts/tools/apt_cache_proxy.py)
fetches each Debian package once for every root that the lanes make, and
RUVELCRC_APT_PROXY tells the lanes where it listens.

Runs under the system's python3 (3.11 on Debian 12), which every machine has.

Usage: python3 scripts/tools/run_lanes.py [-j JOBS] [LANE]...
"""

import argparse
import contextlib
import ctypes
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO

ROOT = Path(__file__).resolve().parents[2]
LOGS = ROOT / "build" / "lanes"
TAIL_LINES = 40
# A lane asked to stop gets this long to end before it is killed.
STOP_GRACE_SECONDS = 20
# With nothing starting or ending, this often a line says what still runs.
QUIET_SECONDS = 120
# What the lanes may not count on, of the memory available: this process and
# what else starts meanwhile.
MEMORY_SPARE_BYTES = 1 << 30
# A run's time when the cache has none from a run before.
UNKNOWN_SECONDS = 60
# The lanes that none waits on and that wait on none yield the CPUs to the
# chains of lanes that do (debian-package and cross-test, then device-test),
# which set how long a run takes; they take up what those leave idle.
ALONE_NICENESS = 10


@dataclass
class Lane:
    name: str
    runs: list[list[str]]
    needs: list[str]
    index: int
    # The most memory each run takes (its roots sit on a tmpfs), in bytes.
    memory: list[int]
    # How long each run took last time, in seconds.
    seconds: list[int]
    # Needs whose output the lane takes only partway: it may start before
    # they end, and scripts/lib/need --wait waits there for their marks.
    later: list[str] = field(default_factory=list)

    @property
    def first(self) -> list[str]:
        return [need for need in self.needs if need not in self.later]


@dataclass
class Run:
    lane: Lane
    args: list[str]
    log: Path
    memory: int
    took: int
    result: str = "not run"
    # The checks it did not make, with why (scripts/lib/skip).
    skips: list[str] = field(default_factory=list)
    # Its share of the CPUs for jobs of its own.
    cpus: int = 0
    started: float = 0.0
    ended: float = 0.0
    # User and system time of the lane and everything it started, in seconds.
    cpu: float = 0.0
    process: subprocess.Popen[bytes] | None = field(default=None, repr=False)

    @property
    def title(self) -> str:
        return " ".join([self.lane.name, *self.args])

    @property
    def command(self) -> list[str | Path]:
        return [ROOT / "scripts" / self.lane.name, *self.args]

    @property
    def log_name(self) -> str:
        return shown(self.log)

    @property
    def skip_file(self) -> Path:
        return self.log.with_suffix(".skips")

    def seconds(self, now: float) -> int:
        return round((self.ended or now) - self.started) if self.started else 0


def shown(path: Path) -> str:
    """PATH as the terminal shows it: from the checkout's root, if it is there."""
    return str(path.relative_to(ROOT)) if path.is_relative_to(ROOT) else str(path)


def read_lanes(times: dict[str, int]) -> dict[str, Lane]:
    table = subprocess.run(
        [ROOT / "scripts/lib/lane-table"], check=True, capture_output=True, text=True
    ).stdout
    lanes: dict[str, Lane] = {}
    for index, line in enumerate(table.splitlines()):
        name, ci, needs, _makes, gib, _what = line.split("\037")
        runs = [run.split() for run in ci.split(";")] if ci else [[]]
        words = needs.split()
        later = [word.strip("[]") for word in words if word.startswith("[")]
        memory = [figure << 30 for figure in per_run(name, gib, len(runs))]
        titles = [" ".join([name, *args]) for args in runs]
        seconds = [times.get(title, UNKNOWN_SECONDS) for title in titles]
        needed = [word.strip("[]") for word in words]
        lanes[name] = Lane(name, runs, needed, index, memory, seconds, later)
    return lanes


def times_path() -> Path:
    """Where the runner keeps each run's last time: the lanes' cache folder."""
    cache = subprocess.run(
        [ROOT / "scripts/lib/cache-dir"], check=True, capture_output=True, text=True
    ).stdout.strip()
    return Path(cache) / "lane-times.json"


def read_times(path: Path) -> dict[str, int]:
    try:
        times = json.loads(path.read_text())
    except FileNotFoundError:
        return {}
    except ValueError:
        say(f"{path} is not the runner's own: its times are not used")
        return {}
    return {str(title): int(seconds) for title, seconds in times.items()}


def write_times(path: Path, runs: list["Run"], now: float) -> None:
    """The passed runs' times, beside those of runs not made this time;
    renamed into place whole."""
    times = read_times(path)
    times.update({run.title: run.seconds(now) for run in runs if run.result == "pass"})
    aside = path.with_name(f".{path.name}.{os.getpid()}")
    aside.write_text(json.dumps(times, indent=1, sort_keys=True) + "\n")
    aside.replace(path)


def per_run(lane: str, column: str, runs: int) -> list[int]:
    """A figure for each run: one for all, or one each, ";"-separated."""
    figures = [int(figure) for figure in column.split(";")]
    if len(figures) == 1:
        figures *= runs
    if len(figures) != runs:
        raise SystemExit(f"lanes.txt: {lane} has {runs} runs and {len(figures)} figures")
    return figures


def wanted(lanes: dict[str, Lane], names: list[str]) -> list[Lane]:
    """The named lanes and every lane they need, in the table's order."""
    chosen: set[str] = set()

    def add(name: str) -> None:
        if name not in lanes:
            raise SystemExit(f"lanes: no lane {name} (scripts/lanes lists them)")
        if name not in chosen:
            chosen.add(name)
            for need in lanes[name].needs:
                add(need)

    for name in names or list(lanes):
        add(name)
    return sorted((lanes[name] for name in chosen), key=lambda lane: lane.index)


def downstream(lanes: list[Lane]) -> dict[str, int]:
    """How long, by the table's times, the lanes that wait on each lane take
    after it, along the longest chain of them; -1 where none waits on it."""
    waiting: dict[str, list[Lane]] = {lane.name: [] for lane in lanes}
    for lane in lanes:
        for need in lane.needs:
            waiting[need].append(lane)
    after: dict[str, int] = {}

    def of(name: str) -> int:
        if name not in after:
            after[name] = max(
                (max(lane.seconds) + max(0, of(lane.name)) for lane in waiting[name]), default=-1
            )
        return after[name]

    return {lane.name: of(lane.name) for lane in lanes}


def log_path(lane: Lane, args: list[str]) -> Path:
    # A lane run more than once is told apart by its first argument.
    suffix = f"-{args[0]}" if len(lane.runs) > 1 and args else ""
    return LOGS / f"{lane.name}{suffix}.log"


def plural(number: int, noun: str) -> str:
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def say(text: str) -> None:
    print(f"::: {text}", flush=True)


def running_line(runs: list[Run], now: float) -> str:
    going = [f"{run.title} ({run.seconds(now)} s)" for run in runs if run.result == "running"]
    return "running: " + (", ".join(going) if going else "nothing")


def die_with_parent() -> None:
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL)


def die_with_parent_niced() -> None:
    die_with_parent()
    os.nice(ALONE_NICENESS)


def start(run: Run, alone: bool) -> None:
    """Starts RUN; ALONE: its lane needs none and none needs it."""
    run.log.parent.mkdir(parents=True, exist_ok=True)
    run.skip_file.unlink(missing_ok=True)
    environment = {
        **os.environ,
        "RUVELCRC_SKIPS": str(run.skip_file),
        "RUVELCRC_JOBS": str(run.cpus),
    }
    with run.log.open("wb") as log:
        # A session of its own, so that stopping the lane reaches all it
        # started; and killed with this process, should that be killed.
        run.process = subprocess.Popen(
            run.command,
            cwd=ROOT,
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
            preexec_fn=die_with_parent_niced if alone else die_with_parent,
        )
    run.started = time.monotonic()
    run.result = "running"


def reaped(run: Run) -> int | None:
    """RUN's exit status once its lane has ended, else None; takes its CPU
    time too (wait4, where Popen.poll would drop it)."""
    assert run.process
    pid, status, usage = os.wait4(run.process.pid, os.WNOHANG)
    if pid == 0:
        return None
    run.process.returncode = os.waitstatus_to_exitcode(status)
    run.cpu = usage.ru_utime + usage.ru_stime
    return run.process.returncode


def stop(runs: list[Run]) -> None:
    """Stops every running lane: asked first, then killed."""
    going = [run for run in runs if run.result == "running" and run.process]
    for run in going:
        assert run.process
        say(f"stop {run.title}")
        with contextlib.suppress(ProcessLookupError):
            os.killpg(run.process.pid, signal.SIGTERM)
    deadline = time.monotonic() + STOP_GRACE_SECONDS
    for run in going:
        assert run.process
        try:
            run.process.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(run.process.pid, signal.SIGKILL)
            run.process.wait()
        run.ended = time.monotonic()
        run.result = "stopped"


def memory_available(
    meminfo: Path = Path("/proc/meminfo"),
    cgroup: Path = Path("/proc/self/cgroup"),
    hierarchy: Path = Path("/sys/fs/cgroup"),
) -> int:
    """What the lanes may take: the kernel's MemAvailable, or less where this
    process's cgroup, or one above it, has a memory.max."""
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


def tail(path: Path) -> str:
    lines = path.read_bytes().decode(errors="replace").splitlines()
    return "\n".join(lines[-TAIL_LINES:])


def table(runs: list[Run], now: float) -> str:
    width = max(len(run.title) for run in runs)
    lines = [f"{'lane':<{width}}  {'time':>6}  {'CPU':>6}  result"]
    for run in runs:
        time_text = f"{run.seconds(now)} s" if run.started else "-"
        cpu_text = f"{round(run.cpu)} s" if run.cpu else "-"
        lines.append(f"{run.title:<{width}}  {time_text:>6}  {cpu_text:>6}  {run.result}")
        lines.extend(f"{'':<{width}}  {'':>6}  {'':>6}  skip: {reason}" for reason in run.skips)
    return "\n".join(lines)


def mark(lane: str, result: str) -> None:
    """The mark that scripts/lib/need --wait looks for: passed or failed."""
    (LOGS / f"{lane}.{result}").touch()


def read_skips(run: Run) -> list[str]:
    """RUN's skips, each reason once, with how often where more than once
    (a suite run in several interpreters skips the same checks in each)."""
    try:
        lines = [line for line in run.skip_file.read_text().splitlines() if line]
    except FileNotFoundError:
        return []
    counts = dict.fromkeys(lines, 0)
    for line in lines:
        counts[line] += 1
    return [line if times == 1 else f"{line} ({times} times)" for line, times in counts.items()]


def schedule(runs: list[Run], jobs: int, cpus: int, after: dict[str, int], fail_fast: bool) -> bool:
    """Runs every run it may; true when all passed. AFTER: downstream()."""
    budget = memory_available() - MEMORY_SPARE_BYTES
    alone = {run.lane.name for run in runs if not run.lane.needs and after[run.lane.name] < 0}

    # The longest chain first (its own time and what waits on it), so that
    # the run ends as soon as it can; one at a time, the table's order.
    # Where the times tie (from an empty cache, every run's is unknown) and
    # the CPUs bound the runs at once, a run on a chain of lanes goes before
    # one that none waits on and that waits on none, then the bigger by its
    # memory figure. Where memory bounds them instead, the bigger goes
    # first, chain or not: else the small ones fill the memory that the big
    # ones wait for, and a long one starts last.
    memory_bound = jobs * sum(run.memory for run in runs) > budget * len(runs)

    def rank(run: Run) -> tuple[int, int, int, int]:
        if jobs == 1:
            return (run.lane.index, 0, 0, 0)
        chain = run.took + max(0, after[run.lane.name])
        yields = int(run.lane.name in alone)
        if memory_bound:
            return (-chain, -run.memory, yields, run.lane.index)
        return (-chain, yields, -run.memory, run.lane.index)

    passed: dict[str, int] = {}
    count = {run.lane.name: 0 for run in runs}
    for run in runs:
        count[run.lane.name] += 1
    failed = False
    last_news = time.monotonic()
    while True:
        now = time.monotonic()
        news = False
        for run in runs:
            if run.result != "running" or (status := reaped(run)) is None:
                continue
            run.ended = now
            news = True
            run.skips = read_skips(run)
            skipped = f", {len(run.skips)} skipped" if run.skips else ""
            if status == 0:
                run.result = "pass"
                passed[run.lane.name] = passed.get(run.lane.name, 0) + 1
                if passed[run.lane.name] == count[run.lane.name]:
                    mark(run.lane.name, "passed")
                say(f"pass {run.title} ({run.seconds(now)} s, CPU {round(run.cpu)} s{skipped})")
            else:
                run.result = "fail"
                failed = True
                mark(run.lane.name, "failed")
                say(f"FAIL {run.title} ({run.seconds(now)} s), exit {status}")
                say(f"the last lines of {run.log_name}:")
                print(tail(run.log), flush=True)
        if failed and fail_fast:
            stop(runs)
            return False
        # A run whose needs failed never starts.
        for run in runs:
            blocked = [
                need
                for need in run.lane.needs
                if any(
                    other.lane.name == need and other.result in ("fail", "not run (needs failed)")
                    for other in runs
                )
            ]
            if run.result == "not run" and blocked:
                run.result = "not run (needs failed)"
                news = True
                say(f"not run: {run.title}, since {', '.join(blocked)} failed")
        # A need taken partway counts once its runs are all going or passed:
        # a run started sooner would hold its memory while the need waits
        # for memory, for ever. One at a time, it counts once passed.
        going_or_passed = {
            need: all(
                other.result in ("running", "pass") for other in runs if other.lane.name == need
            )
            for need in count
        }
        ready = [
            run
            for run in runs
            if run.result == "not run"
            and all(passed.get(need, 0) == count[need] for need in run.lane.first)
            and all(
                passed.get(need, 0) == count[need] if jobs == 1 else going_or_passed[need]
                for need in run.lane.later
            )
        ]
        ready.sort(key=rank)
        # A lane that waits partway for another (scripts/lib/need --wait)
        # holds no CPU meanwhile.
        waiting = {path.name.partition(".waiting")[0] for path in LOGS.glob("*.waiting.*")}
        going = sum(run.result == "running" and run.lane.name not in waiting for run in runs)
        # Memory is held by every running lane, waiting or not; a run that
        # would not fit waits for others to end, unless none is running.
        held = sum(run.memory for run in runs if run.result == "running")
        starting: list[Run] = []
        for run in ready:
            if going + len(starting) >= jobs:
                break
            if held and held + run.memory > budget:
                continue
            starting.append(run)
            held += run.memory
        # Each a share of the CPUs that the running lanes leave: one each,
        # and what remains to the longest chains first.
        free = cpus - sum(other.cpus for other in runs if other.result == "running")
        for place, run in enumerate(starting):
            run.cpus = max(1, free // len(starting) + (place < free % len(starting)))
        for run in starting:
            start(run, run.lane.name in alone)
            going += 1
            news = True
            niced = f", nice {ALONE_NICENESS}" if run.lane.name in alone else ""
            say(f"start {run.title} ({run.cpus} CPU, log: {run.log_name}{niced})")
        if not any(run.result in ("running", "not run") for run in runs):
            return not failed
        if news or now - last_news >= QUIET_SECONDS:
            say(running_line(runs, now))
            last_news = now
        time.sleep(1)


def start_apt_proxy(folder: Path) -> subprocess.Popen[str] | None:
    """The run's package cache; sets RUVELCRC_APT_PROXY to its address. None
    where the host's apt sources name no http:// archive for it to serve."""
    shutil.rmtree(folder, ignore_errors=True)
    # The archives of the host's apt sources, and no other.
    archives = subprocess.run(
        [ROOT / "scripts/lib/debian-mirror", "--all"], check=True, capture_output=True, text=True
    ).stdout.split()
    if not archives:
        say("no http:// archive in this host's apt sources: each root fetches its own packages")
        return None
    proxy = subprocess.Popen(
        [sys.executable, ROOT / "scripts/tools/apt_cache_proxy.py", folder, *archives],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        text=True,
        preexec_fn=die_with_parent,
    )
    assert proxy.stdout
    port = proxy.stdout.readline().strip()
    if not port.isdigit():
        sys.exit(f"lanes run: the package cache did not start (exit {proxy.wait()})")
    os.environ["RUVELCRC_APT_PROXY"] = f"http://127.0.0.1:{port}"
    return proxy


def stop_apt_proxy(proxy: subprocess.Popen[str] | None, folder: Path) -> None:
    if proxy is None:
        return
    proxy.terminate()
    summary, _ = proxy.communicate()
    shutil.rmtree(folder, ignore_errors=True)
    if summary.strip():
        say(f"Debian's packages: {summary.strip()}")


def make_environment() -> bool:
    """The build environment, made once before the lanes, which all enter it."""
    say("the build environment (scripts/enter)")
    began = time.monotonic()
    log = LOGS / "environment.log"
    with log.open("wb") as output:
        made = subprocess.run(
            [ROOT / "scripts/enter", "true"],
            cwd=ROOT,
            stdin=subprocess.DEVNULL,
            stdout=output,
            stderr=subprocess.STDOUT,
            check=False,
        )
    if made.returncode != 0:
        say(f"FAIL the build environment, exit {made.returncode}")
        say(f"the last lines of {shown(log)}:")
        print(tail(log), flush=True)
        return False
    say(f"the build environment is there ({round(time.monotonic() - began)} s)")
    return True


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


def main() -> None:
    parser = argparse.ArgumentParser(prog="lanes run", description=__doc__.split("\n\n")[0])
    cpus = len(os.sched_getaffinity(0))
    parser.add_argument("-j", "--jobs", type=int, default=cpus)
    parser.add_argument(
        "--fail-fast", action="store_true", help="stop every run at the first failure"
    )
    parser.add_argument("lane", nargs="*", help="default: every lane, as CI runs them")
    options = parser.parse_args()
    if options.jobs < 1:
        parser.error("-j takes 1 or more")
    times_file = times_path()
    lanes = wanted(read_lanes(read_times(times_file)), options.lane)
    runs = [
        Run(lane, args, log_path(lane, args), memory, took)
        for lane in lanes
        for args, memory, took in zip(lane.runs, lane.memory, lane.seconds, strict=True)
    ]
    assert len({run.log for run in runs}) == len(runs), "two runs would share a log"
    LOGS.mkdir(parents=True, exist_ok=True)
    lock = hold_checkout()
    for pattern in ("*.log", "*.skips", "*.passed", "*.failed", "*.waiting.*"):
        for old in LOGS.glob(pattern):
            old.unlink()
    # Tells scripts/lib/need --wait where the marks of passed lanes appear.
    os.environ["RUVELCRC_LANES_RUN"] = str(LOGS)
    # Stopped from outside (CI's time limit, ^C): stop the lanes too.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    apt_cache = LOGS / "apt-cache"
    proxy = start_apt_proxy(apt_cache)
    began = time.monotonic()
    ok = False
    try:
        if make_environment():
            say(
                f"{plural(len(runs), 'run')} of {plural(len(lanes), 'lane')},"
                f" {options.jobs} at a time on {plural(cpus, 'CPU')}; logs in build/lanes"
            )
            ok = schedule(runs, options.jobs, cpus, downstream(lanes), options.fail_fast)
    except KeyboardInterrupt:
        say("stopped")
        stop(runs)
    stop_apt_proxy(proxy, apt_cache)
    now = time.monotonic()
    write_times(times_file, runs, now)
    print(table(runs, now), flush=True)
    lane_time = sum(run.seconds(now) for run in runs)
    cpu_time = round(sum(run.cpu for run in runs))
    passes = sum(run.result == "pass" for run in runs)
    skips = sum(len(run.skips) for run in runs)
    verdict = "passed" if ok else "failed"
    wall = round(now - began)
    say(
        f"{verdict} in {wall} s, {options.jobs} at a time"
        f" ({lane_time} s of lanes, {cpu_time} s of CPU)"
    )
    # The plain closing line, of runs: each not passed (failed, stopped, or
    # not run) counts as failed.
    print(f"lanes: {passes} passed, {len(runs) - passes} failed, {skips} skipped", flush=True)
    lock.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
