"""scripts/lanes run goes on past a failure: every run whose needs passed
still runs, the runs that need a failed one are not started, and the run
fails; --fail-fast stops there instead. A check a lane skipped is in the
closing table, with its reason."""

import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts/tools"))
import run_lanes


@dataclass
class ScriptedRun(run_lanes.Run):
    """A run whose lane is a line of shell."""

    script: str = "true"

    @property
    def command(self) -> list[str | Path]:
        return ["sh", "-c", self.script]


def scripted(tmp_path: Path, name: str, script: str, needs: list[str] | None = None) -> ScriptedRun:
    lane = run_lanes.Lane(name, [[]], needs or [], 0, [0], [1])
    return ScriptedRun(lane, [], tmp_path / f"{name}.log", 0, 1, script=script)


def results(runs: list[ScriptedRun]) -> dict[str, str]:
    return {run.title: run.result for run in runs}


@pytest.fixture(autouse=True)
def logs(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    (tmp_path / "lanes").mkdir()
    monkeypatch.setattr(run_lanes, "LOGS", tmp_path / "lanes")


def schedule(runs: list[ScriptedRun], fail_fast: bool) -> bool:
    after = run_lanes.downstream([run.lane for run in runs])
    return run_lanes.schedule(list(runs), jobs=1, cpus=1, after=after, fail_fast=fail_fast)


def test_a_failure_stops_only_what_needs_it(tmp_path: Path) -> None:
    runs = [
        scripted(tmp_path, "broken", "exit 3"),
        scripted(tmp_path, "after-broken", "true", needs=["broken"]),
        scripted(tmp_path, "apart", "true"),
    ]
    assert schedule(runs, fail_fast=False) is False
    assert results(runs) == {
        "broken": "fail",
        "after-broken": "not run (needs failed)",
        "apart": "pass",
    }
    assert (tmp_path / "lanes/broken.failed").exists(), "a lane waiting partway would wait for ever"


def test_fail_fast_starts_nothing_after_a_failure(tmp_path: Path) -> None:
    runs = [scripted(tmp_path, "broken", "exit 3"), scripted(tmp_path, "apart", "true")]
    assert schedule(runs, fail_fast=True) is False
    assert results(runs) == {"broken": "fail", "apart": "not run"}


def test_a_skip_shows_in_the_table_with_its_reason(tmp_path: Path) -> None:
    reason = "the upgrade test: no release older than the tree"
    runs = [scripted(tmp_path, "skipping", f'echo "{reason}" >>"$RUVELCRC_SKIPS"')]
    assert schedule(runs, fail_fast=False) is True
    assert runs[0].skips == [reason]
    table = run_lanes.table(list(runs), now=0.0)
    assert f"skip: {reason}" in table.splitlines()[-1]


def test_shares_of_the_cpus_add_up_to_them(tmp_path: Path) -> None:
    runs = [scripted(tmp_path, f"lane{number}", "sleep 1") for number in range(5)]
    after = run_lanes.downstream([run.lane for run in runs])
    assert run_lanes.schedule(list(runs), jobs=3, cpus=4, after=after, fail_fast=False)
    assert all(run.cpus >= 1 for run in runs)
    # The first three start together and share the four CPUs.
    assert sum(run.cpus for run in runs[:3]) == 4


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


def test_with_no_times_a_chain_goes_before_a_lane_alone(tmp_path: Path) -> None:
    alone = scripted(tmp_path, "alone", "true")
    # As long as the chain of two: a tie, as when no run's time is known.
    alone.took = 2
    first = scripted(tmp_path, "first", "true")
    after_first = scripted(tmp_path, "after-first", "true", needs=["first"])
    runs = [alone, first, after_first]
    after = run_lanes.downstream([run.lane for run in runs])
    assert run_lanes.schedule(list(runs), jobs=2, cpus=2, after=after, fail_fast=False)
    # One at a time from two slots: the chain's second starts before the lane alone.
    assert first.started < alone.started


def test_where_memory_binds_a_big_lane_alone_goes_first(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    gib = 1 << 30
    monkeypatch.setattr(
        run_lanes, "memory_available", lambda: 2 * gib + run_lanes.MEMORY_SPARE_BYTES
    )
    big = scripted(tmp_path, "big", "sleep 1")
    first = scripted(tmp_path, "first", "true")
    after_first = scripted(tmp_path, "after-first", "true", needs=["first"])
    runs = [big, first, after_first]
    for run, memory in zip(runs, (2, 1, 1), strict=True):
        run.memory = memory * gib
    # Ties with the chain of two, as when no run's time is known.
    big.took = 2
    after = run_lanes.downstream([run.lane for run in runs])
    assert run_lanes.schedule(list(runs), jobs=4, cpus=4, after=after, fail_fast=False)
    # Four slots and memory for one: the big one takes it, the chain waits.
    assert big.started < first.started


def test_a_lane_that_waits_partway_starts_only_once_its_need_is_going(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    """Started sooner, the waiting lane would hold memory that its need
    never finds: 5 and 4 fit in 9 GiB, then 6 never fits beside the 4."""
    gib = 1 << 30
    monkeypatch.setattr(
        run_lanes, "memory_available", lambda: 9 * gib + run_lanes.MEMORY_SPARE_BYTES
    )
    # The waiting lane's own bound stands in for scripts/lib/need --wait's.
    mark = tmp_path / "lanes/package.passed"
    waits = f"for i in $(seq 20); do [ -e {mark} ] && exit 0; sleep 1; done; exit 1"
    unstable = scripted(tmp_path, "unstable", "sleep 2")
    # The longest, so that it starts first.
    unstable.took = 100
    package = scripted(tmp_path, "package", "true")
    device = scripted(tmp_path, "device", waits, needs=["package"])
    device.lane.later = ["package"]
    runs = [unstable, package, device]
    for run, memory in zip(runs, (5, 6, 4), strict=True):
        run.memory = memory * gib
    after = run_lanes.downstream([run.lane for run in runs])
    assert run_lanes.schedule(list(runs), jobs=3, cpus=3, after=after, fail_fast=False)
    assert results(runs) == {"unstable": "pass", "package": "pass", "device": "pass"}


def test_one_run_at_a_time_in_a_checkout(tmp_path: Path) -> None:
    held = run_lanes.hold_checkout()
    try:
        with pytest.raises(SystemExit, match=r"another run \(pid \d+\) is using this checkout"):
            run_lanes.hold_checkout()
    finally:
        held.close()
    run_lanes.hold_checkout().close()
