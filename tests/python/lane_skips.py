"""Each skip's reason, for the lanes' closing table: one line a reason, with
how many tests it skipped, appended to the file that RUVELCRC_SKIPS names."""

from __future__ import annotations

import os

import pytest


# The annotation stays a string: an older pytest (Debian 13's) has no
# pytest.TerminalReporter.
def pytest_terminal_summary(terminalreporter: pytest.TerminalReporter) -> None:
    skips_file = os.environ.get("RUVELCRC_SKIPS")
    if not skips_file:
        return
    counts: dict[str, int] = {}
    for report in terminalreporter.stats.get("skipped", []):
        if isinstance(report.longrepr, tuple):
            reason = report.longrepr[2].removeprefix("Skipped: ")
            counts[reason] = counts.get(reason, 0) + 1
    with open(skips_file, "a", encoding="utf-8") as skips:
        for reason, count in counts.items():
            skips.write(f"pytest: {count} skipped: {reason}\n")
