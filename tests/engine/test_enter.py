"""scripts/enter stops when told: SIGTERM to it ends the command and all
that it started within seconds, after the command's own cleanup, and a
stopped making of the build environment leaves nothing half made in the
cache. Run where scripts/enter may make user or mount namespaces (the
engine lane, or a host with the root step done)."""

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
# Long enough for a loaded machine to hand a signal on and for the
# entry's own wait on its processes' cleanup (20 s at most); far below the
# command's own sleep, so that only a stop ends it in time.
STOP_SECONDS = 90
SLEEP_SECONDS = 600


def entering(command: list[str], cache: Path | None = None) -> subprocess.Popen[bytes]:
    """scripts/enter COMMAND, entered afresh even from inside the environment."""
    environment = {key: value for key, value in os.environ.items() if key != "RUVELCRC_ENVIRONMENT"}
    if cache is not None:
        environment["RUVELCRC_CACHE"] = str(cache)
    return subprocess.Popen(
        [ROOT / "scripts/enter", "--small", *command],
        env=environment,
        stdin=subprocess.DEVNULL,
        start_new_session=True,
    )


def wait_for(
    condition: Path | None, process: subprocess.Popen[bytes], what: str, seconds: float
) -> None:
    deadline = time.monotonic() + seconds
    while not (condition and condition.exists()):
        assert process.poll() is None, f"ended (exit {process.returncode}) before {what}"
        assert time.monotonic() < deadline, f"no {what} within {seconds} s"
        time.sleep(0.2)


def stopped(process: subprocess.Popen[bytes]) -> int:
    """PROCESS's exit status after SIGTERM to it alone; fails unless it ends in time."""
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=STOP_SECONDS)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def group_gone(pgid: int) -> bool:
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return True
    return False


@pytest.fixture
def folder(request: pytest.FixtureRequest) -> Path:
    """A fresh folder in this checkout, which the entered command sees at
    the same path (it has a root of its own, and its own /tmp)."""
    path = ROOT / "build" / "engine-test" / request.node.name
    subprocess.run(["rm", "-rf", str(path)], check=True)
    path.mkdir(parents=True)
    return Path(path)


def test_sigterm_ends_the_command_after_its_cleanup(folder: Path) -> None:
    started, cleaned = folder / "started", folder / "cleaned"
    script = (
        f'trap "touch {cleaned}" EXIT; touch {started}; sleep {SLEEP_SECONDS}; echo past the sleep'
    )
    process = entering(["bash", "-c", script])
    wait_for(started, process, "start of the command", 900)
    assert stopped(process) != 0
    assert cleaned.exists(), "the command's cleanup did not run"
    time.sleep(1)
    assert group_gone(process.pid), "processes of the command outlived it"


def test_a_stopped_making_leaves_nothing_half_made(folder: Path) -> None:
    cache = folder / "cache"
    process = entering(["true"], cache)
    # The environment is made aside, as environment-….XXXXXX, then renamed.
    deadline = time.monotonic() + 120
    while not any(cache.glob("environment-*.??????")):
        assert process.poll() is None, (
            f"ended (exit {process.returncode}) before making the environment"
        )
        assert time.monotonic() < deadline, "the environment's making did not start"
        time.sleep(0.2)
    time.sleep(3)
    assert stopped(process) != 0
    time.sleep(1)
    assert group_gone(process.pid), "the making outlived the stop"
    left = sorted(
        path.name for path in cache.iterdir() if not path.name.endswith((".lock", ".log"))
    )
    assert left == ["scratch"], f"left in the cache: {left}"
    assert not any((cache / "scratch").iterdir())


def restore_default_signals() -> None:
    # As a terminal's shell starts a command, whatever this test runner ignores.
    for number in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


@pytest.mark.parametrize(("number", "status"), [(signal.SIGINT, 130), (signal.SIGQUIT, 131)])
def test_a_terminals_signal_reaches_the_command(folder: Path, number: int, status: int) -> None:
    """^C or ^\\ in a terminal signals the whole foreground process group."""
    started, cleaned = folder / "started", folder / "cleaned"
    name = signal.Signals(number).name.removeprefix("SIG")
    script = f'trap "touch {cleaned}; exit 0" {name}; touch {started}; sleep {SLEEP_SECONDS}'
    environment = {key: value for key, value in os.environ.items() if key != "RUVELCRC_ENVIRONMENT"}
    process = subprocess.Popen(
        [ROOT / "scripts/enter", "--small", "bash", "-c", script],
        env=environment,
        stdin=subprocess.DEVNULL,
        start_new_session=True,
        preexec_fn=restore_default_signals,
    )
    try:
        wait_for(started, process, "start of the command", 900)
        os.killpg(process.pid, number)
        assert process.wait(timeout=STOP_SECONDS) == status
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    assert cleaned.exists(), "the command's cleanup did not run"


def test_nothing_outlives_an_entry_killed_outright(folder: Path) -> None:
    started = folder / "started"
    process = entering(["bash", "-c", f"touch {started}; sleep {SLEEP_SECONDS}"])
    wait_for(started, process, "start of the command", 900)
    process.kill()
    process.wait()
    deadline = time.monotonic() + STOP_SECONDS
    while not group_gone(process.pid):
        assert time.monotonic() < deadline, "processes of the entry outlived its SIGKILL"
        time.sleep(0.2)


def test_a_lanes_figures_are_caps(tmp_path: Path) -> None:
    """--memory sizes the one tmpfs that the entry may write, /tmp included
    (on it, not on the overlay, where mmdebstrap 1.6 cannot remove what it
    made in a nested root), and the run's share of the CPUs bounds CMake's
    builds and CTest's runs."""
    environment = {key: value for key, value in os.environ.items() if key != "RUVELCRC_ENVIRONMENT"}
    environment["RUVELCRC_JOBS"] = "3"
    report = (
        "df --output=size -BM / | tail -n1; stat -f -c %T /tmp;"
        " echo $CMAKE_BUILD_PARALLEL_LEVEL $CTEST_PARALLEL_LEVEL"
    )
    done = subprocess.run(
        [ROOT / "scripts/enter", "--small", "--memory", "1", "sh", "-c", report],
        env=environment,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=True,
    )
    size, tmp, jobs = done.stdout.split("\n")[:3]
    assert size.strip() == "1024M"
    assert tmp == "tmpfs"
    assert jobs == "3 3"
