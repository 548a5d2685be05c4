"""Every failure fails: an unknown lane, table row or architecture exits
non-zero in every caller, with a message that names it."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize(
    "command",
    [
        ["scripts/lanes", "run", "nosuchlane"],
        ["scripts/lib/check-needs", "nosuchlane"],
        ["scripts/lib/arch-table", "nosuchlane", "triplet"],
        ["scripts/lib/arch-table", "--with", "nosuchlane"],
        ["scripts/lib/arch-table", "armhf", "nosuchlane"],
        ["scripts/lib/make-sysroot", "armhf", "nosuchlane"],
        ["scripts/lib/report-skip", "--required", "nosuchlane"],
    ],
)
def test_an_unknown_name_fails_with_a_message(command: list[str]) -> None:
    done = subprocess.run(
        command, cwd=ROOT, capture_output=True, text=True, env={**os.environ, "CI": "true"}
    )
    assert done.returncode != 0, f"{command}: exit 0\n{done.stdout}"
    assert "nosuchlane" in done.stderr, done.stderr
