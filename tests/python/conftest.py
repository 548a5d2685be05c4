import os
from pathlib import Path

from hypothesis import settings
from lane_skips import pytest_terminal_summary  # noqa: F401  (a hook, found by name)

import ruvelcrc


def pytest_assertrepr_compare(op: str, left: object, right: object) -> list[str] | None:
    """A checksum's failure in hex too, as CRC values are written."""
    if op != "==" or not isinstance(left, int) or not isinstance(right, int):
        return None
    values = (left, right)
    if any(isinstance(value, bool) or not -(1 << 31) <= value < 1 << 32 for value in values):
        return None
    if max(abs(left), abs(right)) < 1 << 16:
        return None
    return [f"{left} == {right}", f"0x{left & 0xFFFFFFFF:08X} != 0x{right & 0xFFFFFFFF:08X}"]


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
