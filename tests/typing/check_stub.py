"""Runs mypy against the installed stub: the good caller passes, and the bad
caller gets an error on exactly the lines marked "# E:".

Usage: python tests/typing/check_stub.py  (with the venv that has ruvelcrc installed)
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def mypy(source: Path) -> subprocess.CompletedProcess[str]:
    # From an empty folder with no config, so that only the installed stub can answer.
    with tempfile.TemporaryDirectory() as empty:
        return subprocess.run(
            [
                sys.executable,
                "-m",
                "mypy",
                "--strict",
                "--strict-bytes",
                "--no-incremental",
                "--config-file=",
                str(source),
            ],
            cwd=empty,
            capture_output=True,
            text=True,
            check=False,
        )


def main() -> None:
    good = mypy(HERE / "good_caller.py")
    if good.returncode != 0:
        raise SystemExit(f"mypy rejected the good caller:\n{good.stdout}{good.stderr}")
    bad_source = HERE / "bad_caller.py"
    marked = {
        number
        for number, line in enumerate(bad_source.read_text().splitlines(), start=1)
        if "# E:" in line
    }
    bad = mypy(bad_source)
    reported = {int(n) for n in re.findall(r"bad_caller\.py:(\d+): error", bad.stdout)}
    if bad.returncode == 0 or reported != marked:
        raise SystemExit(f"expected errors on lines {sorted(marked)}, got:\n{bad.stdout}")
    print(f"stub: good caller accepted; errors on lines {sorted(reported)} of the bad caller")


if __name__ == "__main__":
    main()
