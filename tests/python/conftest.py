import os
from pathlib import Path

from hypothesis import settings
from lane_skips import pytest_terminal_summary  # noqa: F401  (a hook, found by name)

import ruvelcrc


def pytest_report_header() -> str:
    return f"ruvelcrc: {ruvelcrc.__file__}"


def pytest_sessionstart() -> None:
    # A stale module installed elsewhere must not stand in for the one built.
    expected = os.environ.get("RUVELCRC_EXPECTED_FILE")
    if expected is not None:
        imported = Path(ruvelcrc.__file__ or "").resolve()
        assert imported == Path(expected).resolve(), f"imported {imported}, built {expected}"


# Under emulation a call can take far longer than hypothesis's default deadline.
settings.register_profile("ruvelcrc", deadline=None)
settings.load_profile("ruvelcrc")
