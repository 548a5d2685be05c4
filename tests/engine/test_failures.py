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
SKIP = "skip: no root: the package archive gives no "
SHIPPED = subprocess.run(
    [ROOT / "scripts/lib/arch-table", "--with", "shipped"],
    capture_output=True,
    text=True,
    check=True,
).stdout.strip()


@pytest.mark.parametrize(
    ("lines", "ci", "status", "message"),
    [
        ([GAP.format("g/glibc/libc6_2.41-12%2bdeb13u5_s390x.deb")], "true", 77, SKIP + LIBC6),
        (
            [
                GAP.format("e/expat/libexpat1_2.9.0-1%7edeb13u1_s390x.deb"),
                GAP.format("g/glibc/" + LIBC6),
            ],
            "true",
            77,
            f"{SKIP}{LIBC6} and 1 more",
        ),
        # The shipped target's packages: a skip CI must not take.
        ([GAP.format(f"g/glibc/libc6_1_{SHIPPED}.deb")], "", 77, f"{SKIP}libc6_1_{SHIPPED}.deb"),
        (
            [GAP.format(f"g/glibc/libc6_1_{SHIPPED}.deb")],
            "true",
            1,
            f"FAIL: CI must make this check: {SKIP[6:]}libc6_1_{SHIPPED}.deb",
        ),
        (["E: Unable to locate package python3.13"], "true", 1, ""),
    ],
)
def test_only_an_archive_gap_is_a_skip(
    tmp_path: Path, lines: list[str], ci: str, status: int, message: str
) -> None:
    log = tmp_path / "mmdebstrap.log"
    log.write_text("\n".join(["I: downloading packages...", *lines, ""]))
    skips = tmp_path / "skips"
    done = subprocess.run(
        ["scripts/lib/report-skip", "--archive-gap", str(log), "no root"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        env={**os.environ, "RUVELCRC_SKIPS": str(skips), "CI": ci},
    )
    assert (done.returncode, done.stderr.strip()) == (status, message)
    reported = message.removeprefix("skip: ") if status == 77 else ""
    assert (skips.read_text().strip() if skips.exists() else "") == reported
