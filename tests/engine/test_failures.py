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


GAP = "E: Failed to fetch http://deb.debian.org/debian/pool/main/{}  404  Not Found [IP: ::1 80]"
LIBC6 = "libc6_2.41-12+deb13u5_s390x.deb"


@pytest.mark.parametrize(
    ("lines", "status", "reason"),
    [
        ([GAP.format("g/glibc/libc6_2.41-12%2bdeb13u5_s390x.deb")], 77, f"gives no {LIBC6}"),
        (
            [
                GAP.format("e/expat/libexpat1_2.9.0-1%7edeb13u1_s390x.deb"),
                GAP.format("g/glibc/" + LIBC6),
            ],
            77,
            f"gives no {LIBC6} and 1 more",
        ),
        (["E: Unable to locate package python3.13"], 1, ""),
    ],
)
def test_only_an_archive_gap_is_a_skip(
    tmp_path: Path, lines: list[str], status: int, reason: str
) -> None:
    log = tmp_path / "mmdebstrap.log"
    log.write_text("\n".join(["I: downloading packages...", *lines, ""]))
    skips = tmp_path / "skips"
    done = subprocess.run(
        ["scripts/lib/report-skip", "--archive-gap", str(log), "no s390x root"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        env={**os.environ, "RUVELCRC_SKIPS": str(skips)},
    )
    full = f"no s390x root: the package archive {reason}" if reason else ""
    assert (done.returncode, done.stderr.strip()) == (status, f"skip: {full}" if full else "")
    assert (skips.read_text().strip() if skips.exists() else "") == full
