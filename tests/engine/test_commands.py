"""Commands a newcomer can trust: every lane answers --help and runs
nothing, a wrong argument is refused in one line before any work, an
output made from another tree is refused, and a test suite's skips reach
the lanes' table."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
LANES = sorted(path.name for path in (ROOT / "scripts/inside-environment").iterdir())


def run(
    command: list[str | Path], cwd: Path = ROOT, **environment: str
) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        command,
        cwd=cwd,
        capture_output=True,
        text=True,
        env={**os.environ, **environment},
        timeout=60,
    )


@pytest.mark.parametrize("lane", LANES)
def test_help_shows_the_usage_and_runs_nothing(lane: str, tmp_path: Path) -> None:
    done = run([ROOT / "scripts" / lane, "--help"], RUVELCRC_CACHE=str(tmp_path / "cache"))
    assert done.returncode == 0, done.stderr
    assert f"Usage: scripts/{lane}" in done.stdout
    assert not (tmp_path / "cache").exists(), "--help made something"


@pytest.mark.parametrize(
    ("command", "named"),
    [
        (["cross-test", "nosucharch"], "valid: "),
        (["cross-test"], "takes one architecture"),
        (["test", "stray"], "takes no arguments"),
        (["fuzz", "--help-me"], "takes a number of seconds"),
        (["device-test", "nosucharch"], "valid: "),
        (["test-python", "host", "3.1x"], "no CPython version 3.1x"),
        (["bench", "--smok"], "no option --smok"),
    ],
)
def test_a_wrong_argument_is_refused_in_one_line(
    command: list[str], named: str, tmp_path: Path
) -> None:
    done = run(
        [ROOT / "scripts" / command[0], *command[1:]], RUVELCRC_CACHE=str(tmp_path / "cache")
    )
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1, done.stderr
    assert named in done.stderr
    assert not (tmp_path / "cache").exists(), "a refused command left files in the cache"


@pytest.fixture
def checkout(tmp_path: Path) -> Path:
    """A git checkout of this tree's scripts, with debian-package's output
    made and stamped, as scripts/debian-package leaves it."""
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts", symlinks=True)
    git = ["git", "-c", "user.name=test", "-c", "user.email=test@invalid"]
    subprocess.run(["git", "init", "-q"], cwd=tmp_path, check=True)
    subprocess.run(["git", "add", "scripts"], cwd=tmp_path, check=True)
    subprocess.run([*git, "commit", "-qm", "tree"], cwd=tmp_path, check=True)
    (tmp_path / ".gitignore").write_text("dist/\n")
    subprocess.run(["git", "add", ".gitignore"], cwd=tmp_path, check=True)
    subprocess.run([*git, "commit", "-qm", "ignore"], cwd=tmp_path, check=True)
    made = tmp_path / "dist/debian/amd64"
    made.mkdir(parents=True)
    (made / "python3-ruvelcrc_0_amd64.deb").touch()
    stamp = run([tmp_path / "scripts/lib/tree-stamp"]).stdout
    (made / ".made-from").write_text(stamp)
    return tmp_path


def test_an_output_from_another_tree_is_refused(checkout: Path) -> None:
    need: list[str | Path] = [checkout / "scripts/lib/check-needs", "debian-autopkgtest", "amd64"]
    assert run(need, checkout).returncode == 0
    (checkout / "scripts/lib/arch-table").write_text("changed\n")
    done = run(need, checkout)
    assert done.returncode == 1
    assert "made from another tree than this one: run scripts/debian-package" in done.stderr


def test_an_unstamped_output_is_refused(checkout: Path) -> None:
    (checkout / "dist/debian/amd64/.made-from").unlink()
    done = run([checkout / "scripts/lib/check-needs", "debian-autopkgtest", "amd64"], checkout)
    assert done.returncode == 1
    assert "made from another tree" in done.stderr


def test_a_suites_skips_reach_the_lanes_table(tmp_path: Path) -> None:
    (tmp_path / "test_some.py").write_text(
        "import pytest\n\n"
        "@pytest.mark.parametrize('n', [1, 2])\n"
        "def test_twice(n):\n    pytest.skip('no device here')\n\n"
        "def test_runs():\n    pass\n"
    )
    skips = tmp_path / "skips"
    done = run(
        [
            sys.executable,
            "-m",
            "pytest",
            "-q",
            "-p",
            "no:cacheprovider",
            "-p",
            "lane_skips",
            tmp_path,
        ],
        PYTHONPATH=str(ROOT / "tests/python"),
        RUVELCRC_SKIPS=str(skips),
    )
    assert done.returncode == 0, done.stdout
    assert skips.read_text() == "pytest: 2 skipped: no device here\n"
