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
from run_lanes import Run


@pytest.fixture(autouse=True)
def logs(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    (tmp_path / "lanes").mkdir()
    monkeypatch.setattr(run_lanes, "LOGS", tmp_path / "lanes")


def scripted(name: str, script: str, needs: list[str] | None = None, gib: int = 1) -> Run:
    return Run(name, [], gib, needs or [], name, command=f"sh -c '{script}'")


def run(runs: list[Run], depths: dict[int, int], *options: str) -> dict[str, str]:
    manifest = run_lanes.manifest(runs, depths, cpus=2, seconds={})
    (run_lanes.LOGS / "build.ninja").write_text(manifest)
    run_lanes.run_ninja(["-j", "4", *options])
    return {each.title: each.result() for each in runs}


def test_a_failure_stops_only_what_needs_it() -> None:
    runs = [
        scripted("broken", "exit 3"),
        scripted("after-broken", "true", needs=["broken"]),
        scripted("apart", "true"),
    ]
    assert run(runs, {2: 4}, "-k", "0") == {
        "broken": "fail (exit 3)",
        "after-broken": "not run",
        "apart": "pass",
    }
    table, ok = run_lanes.summary(runs, wall=1)
    assert not ok
    assert table.splitlines()[-1] == "lanes: 1 passed, 0 skipped, 2 failed; 0 checks skipped"


def test_fail_fast_starts_nothing_after_a_failure() -> None:
    runs = [scripted("broken", "exit 3"), scripted("after", "true", needs=["other"])]
    runs.append(scripted("other", "sleep 1"))
    results = run(runs, {}, "-k", "1")
    assert results["broken"] == "fail (exit 3)"
    assert results["after"] == "not run"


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
    assert run(runs, {2: 1}) == {"skipping": "pass", "skipped": "skip", "after-skipped": "pass"}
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


@pytest.mark.parametrize(
    ("runs", "budget", "expected"),
    [
        # Of equal times: two places for the three small, two for the big.
        ([(1, 60), (2, 60), (3, 60), (7, 60), (7, 60), (6, 60)], 22, {3: 2, 7: 2}),
        # A long big run takes the memory from the small ones.
        ([(1, 60), (2, 60), (3, 60), (7, 300), (7, 60), (6, 60)], 22, {1: 1, 7: 3}),
        # Nothing fits beside the largest: one at a time, in its pool.
        ([(5, 60), (6, 60), (4, 60)], 9, {6: 1}),
        ([(7, 60), (1, 60)], 6, {}),
    ],
)
def test_the_pools_fit_the_memory(
    runs: list[tuple[int, float]], budget: int, expected: dict[int, int]
) -> None:
    depths = run_lanes.pools(runs, budget)
    assert depths == expected
    assert sum(ceiling * depth for ceiling, depth in depths.items()) <= budget


def test_one_pool_at_a_time_ends_where_the_figures_do_not_fit() -> None:
    """5 and 4 fit in 9 GiB, 6 fits beside neither: all end, one at a time."""
    runs = [
        scripted("unstable", "sleep 1", gib=5),
        scripted("package", "true", gib=6),
        scripted("device", "true", needs=["package"], gib=4),
    ]
    depths = run_lanes.pools([(each.gib, 1.0) for each in runs], 9)
    assert set(run(runs, depths).values()) == {"pass"}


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
    (run_lanes.LOGS / "build.ninja").write_text(run_lanes.manifest(runs, {}, cpus=1, seconds={}))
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
