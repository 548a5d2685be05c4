"""scripts/lanes run under ninja: a failure stops only the runs that need it
(or, with --fail-fast, everything after it), a skip reaches the closing
table with its reason, and the runs at once fit the memory."""

import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts/tools"))
import run_lanes
from run_lanes import ROOT, Run


@pytest.fixture(autouse=True)
def logs(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    (tmp_path / "lanes").mkdir()
    monkeypatch.setattr(run_lanes, "LOGS", tmp_path / "lanes")


def scripted(name: str, script: str, needs: list[str] | None = None, gib: int = 1) -> Run:
    return Run(name, [], gib, needs or [], name, command=f"sh -c '{script}'")


def run(runs: list[Run], budget: int, fail_fast: bool = False) -> dict[str, str]:
    run_lanes.make_tokens(run_lanes.LOGS / "memory", budget)
    manifest = run_lanes.manifest(runs, budget, 2, {}, fail_fast)
    (run_lanes.LOGS / "build.ninja").write_text(manifest)
    run_lanes.run_ninja(["-j", "4", "-k", "1" if fail_fast else "0"])
    return {each.title: each.result() for each in runs}


def test_a_failure_stops_only_what_needs_it() -> None:
    runs = [
        scripted("broken", "exit 3"),
        scripted("after-broken", "true", needs=["broken"]),
        scripted("apart", "true"),
    ]
    assert run(runs, 4) == {
        "broken": "fail (exit 3)",
        "after-broken": "not run",
        "apart": "pass",
    }
    table, ok = run_lanes.summary(runs, wall=1)
    assert not ok
    assert table.splitlines()[-1] == "lanes: 1 passed, 0 skipped, 2 failed; 0 checks skipped"


def test_fail_fast_starts_nothing_after_a_failure() -> None:
    # "other" ends once "broken" has failed: "after" is ready only then.
    failed = run_lanes.LOGS / "broken.failed"
    wait = f"for i in $(seq 600); do [ -e {failed} ] && exit 0; sleep 0.1; done; exit 1"
    runs = [scripted("broken", "exit 3"), scripted("after", "true", needs=["other"])]
    runs.append(scripted("other", wait))
    results = run(runs, 4, fail_fast=True)
    assert results["broken"] == "fail (exit 3)"
    assert results["after"] == "not run"


@pytest.mark.parametrize("fail_fast", [False, True])
def test_with_fail_fast_a_run_waiting_for_memory_starts_not_after_a_failure(
    fail_fast: bool,
) -> None:
    run_lanes.make_tokens(run_lanes.LOGS / "memory", 1)
    (run_lanes.LOGS / "broken.failed").write_text("3\n")
    hold: list[str | Path] = [ROOT / "scripts/lanes", "hold", *["--fail-fast"] * fail_fast]
    done = subprocess.run(
        [*hold, run_lanes.LOGS / "memory", "1", "echo", "ran"], capture_output=True, text=True
    )
    assert (done.returncode, done.stdout) == ((1, "") if fail_fast else (0, "ran\n"))


def test_a_skip_shows_in_the_table_with_its_reason() -> None:
    reason = "the upgrade test: no release older than the tree"
    twice = f'echo "{reason}" >>"$RUVELCRC_SKIPS"; echo "{reason}" >>"$RUVELCRC_SKIPS"'
    # Exit 77: the whole run skipped; what needs it still runs.
    whole = 'echo "no target root" >>"$RUVELCRC_SKIPS"; exit 77'
    runs = [
        scripted("skipping", twice),
        scripted("skipped", whole),
        scripted("after-skipped", "true", needs=["skipped"]),
    ]
    assert run(runs, 2) == {"skipping": "pass", "skipped": "skip", "after-skipped": "pass"}
    table, ok = run_lanes.summary(runs, wall=1)
    assert ok
    assert f"skip: {reason}: skipping (2x)" in table.splitlines()
    assert "skip: no target root: skipped" in table.splitlines()
    assert table.splitlines()[-1] == "lanes: 2 passed, 1 skipped, 0 failed; 2 checks skipped"


# A lane table and arch-table's answers, as the runner reads them.
TABLES = {
    ("lane-table",): "\n".join(
        "\037".join(fields)
        for fields in [
            ("cross-test", "{cross}", "", "", "2/4", "builds"),
            ("test-python", "host 3.13; {cross} 3.14", "wheels", "", "7; 2/7", "tests"),
            ("wheels", "", "", "", "3", "builds"),
        ]
    ),
    ("arch-table", "--with", "cross"): "armhf\narm64\n",
    ("arch-table", "armhf", "bits"): "32\n",
    ("arch-table", "arm64", "bits"): "64\n",
}


def test_a_role_in_lanes_txt_is_a_run_for_each_of_its_architectures(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    """Each run of a role takes its architecture's figure of "32-bit/64-bit"."""
    monkeypatch.setattr(
        run_lanes, "output", lambda command, *args: TABLES[(Path(command).name, *args)]
    )
    runs = {run.name: (run.args, run.gib) for run in run_lanes.read_runs()}
    assert runs == {
        "cross-test-armhf": (["armhf"], 2),
        "cross-test-arm64": (["arm64"], 4),
        "test-python-host": (["host", "3.13"], 7),
        "test-python-armhf": (["armhf", "3.14"], 2),
        "test-python-arm64": (["arm64", "3.14"], 7),
        "wheels": ([], 3),
    }


def test_the_runs_at_once_fit_the_memory(tmp_path: Path) -> None:
    """Of 3 GiB, runs of 2 GiB go one at a time (a second at once finds the
    first's folder), and a run of more than there is still runs, alone; the
    tokens leave the lane's low fds free (dash redirects only fds 0 to 9)."""
    busy = f"mkdir {tmp_path}/busy && sleep 0.3 && rmdir {tmp_path}/busy"
    runs = [scripted(f"two-{n}", busy, gib=2) for n in range(3)]
    runs.append(scripted("five", busy, gib=5))
    runs.append(
        scripted(
            "one", "for fd in 3 4 5 6 7 8 9; do [ ! -e /proc/$$/fd/$fd ] || exit 1; done", gib=1
        )
    )
    assert set(run(runs, 3).values()) == {"pass"}


def test_the_kept_times_leave_out_the_wait_for_memory(tmp_path: Path) -> None:
    """Of two runs that each take all the memory, one waits out the other's
    2 s: the times kept for the next run's order are the runs' own, and a
    run not run this time keeps its time."""
    runs = [scripted(f"all-{n}", "sleep 2", gib=2) for n in range(2)]
    assert set(run(runs, 2).values()) == {"pass"}
    kept = tmp_path / "lanes.ninja_log"
    run_lanes.keep_times(kept, runs, {"build/lanes/other.passed": 7.0})
    with_wait = run_lanes.last_seconds(run_lanes.LOGS / ".ninja_log")
    times = run_lanes.last_seconds(kept)
    own = {str(each.path(".passed")): each.times() for each in runs}
    assert times == {"build/lanes/other.passed": 7.0} | {m: t[0] for m, t in own.items() if t}
    assert max(with_wait[mark] - times[mark] for mark in own) >= 1


@pytest.mark.parametrize(
    ("limits", "expected_gib"),
    [
        ({}, 20),
        ({"lanes.slice/run.scope": (4, 1)}, 3),
        ({"lanes.slice": (8, 6), "lanes.slice/run.scope": (16, 1)}, 2),
    ],
)
def test_memory_is_what_is_available_and_what_cgroups_allow(
    tmp_path: Path, limits: dict[str, tuple[int, int]], expected_gib: int
) -> None:
    """LIMITS: a cgroup's memory.max and memory.current, in GiB."""
    meminfo = tmp_path / "meminfo"
    meminfo.write_text(f"MemTotal: {32 << 20} kB\nMemAvailable: {20 << 20} kB\n")
    cgroup = tmp_path / "cgroup"
    cgroup.write_text("0::/lanes.slice/run.scope\n")
    hierarchy = tmp_path / "sys"
    (hierarchy / "lanes.slice/run.scope").mkdir(parents=True)
    (hierarchy / "memory.max").write_text("max\n")
    for folder, (limit, used) in limits.items():
        (hierarchy / folder / "memory.max").write_text(f"{limit << 30}\n")
        (hierarchy / folder / "memory.current").write_text(f"{used << 30}\n")
    assert run_lanes.memory_available(meminfo, cgroup, hierarchy) == expected_gib << 30


def test_one_run_at_a_time_in_a_checkout() -> None:
    held = run_lanes.hold_checkout()
    try:
        with pytest.raises(SystemExit, match=r"another run \(pid \d+\) is using this checkout"):
            run_lanes.hold_checkout()
    finally:
        held.close()
    run_lanes.hold_checkout().close()


STOPPABLE_RUNNER = """import sys
from pathlib import Path
import run_lanes
run_lanes.LOGS = Path(sys.argv[1])
run_lanes.run_ninja([])
"""


def test_a_stop_reaches_every_running_lane(tmp_path: Path) -> None:
    """SIGTERM to the runner reaches each running lane through ninja: its
    cleanup runs, and the run ends long before the lane would."""
    cleaned = tmp_path / "cleaned"
    started = tmp_path / "started"
    # A cleanup that takes a while, as a lane's does.
    script = f'trap "sleep 2; touch {cleaned}; exit 1" TERM; touch {started}; sleep 600 & wait'
    runs = [scripted("long", script)]
    run_lanes.make_tokens(run_lanes.LOGS / "memory", 1)
    (run_lanes.LOGS / "build.ninja").write_text(run_lanes.manifest(runs, 1, cpus=1, seconds={}))
    runner = subprocess.Popen(
        [sys.executable, "-c", STOPPABLE_RUNNER, str(run_lanes.LOGS)],
        cwd=Path(run_lanes.__file__).parent,
    )
    deadline = time.monotonic() + 60
    while not started.exists():
        assert runner.poll() is None, "the runner ended before the lane started"
        assert time.monotonic() < deadline, "the lane did not start"
        time.sleep(0.1)
    runner.send_signal(signal.SIGTERM)
    runner.wait(timeout=90)
    assert cleaned.exists(), "the lane's cleanup did not run"
    assert runs[0].result() == "fail (exit 1)"
