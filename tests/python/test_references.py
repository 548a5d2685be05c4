"""Calls leave reference counts and memory as they found them, on success and
on every error path."""

import contextlib
import gc
import os
import sys
import tracemalloc
from collections.abc import Callable
from pathlib import Path

import pytest

import ruvelcrc
from argument_kinds import EXAMPLE_CALLS, Call, outcome

untyped_crc32: Callable[..., int] = ruvelcrc.crc32
ERROR_CALLS = [call for call in EXAMPLE_CALLS if isinstance(outcome(call.args, call.kwargs), type)]


def fresh_arguments() -> tuple[bytes, str, int]:
    # Built at run time: no immortal small int, interned str or cached bytes.
    return bytes(bytearray(b"fresh data")), "".join(["fresh ", "text é"]), int("987654")


def call_ignoring_errors(call: Call) -> None:
    # Unpacked from a list, so that every call gets a new argument tuple (a
    # tuple passed as *args would be handed over as it is, and a leaked
    # reference to it would hide).
    args = list(call.args)
    with contextlib.suppress(Exception):  # the error path is what is exercised
        untyped_crc32(*args, **call.kwargs)


def test_arguments_keep_their_reference_counts() -> None:
    data, text, tag = fresh_arguments()
    before = [sys.getrefcount(obj) for obj in (data, text, tag)]
    for _ in range(10_000):
        ruvelcrc.crc32(data, tag)
        ruvelcrc.crc32(text, tag)
    assert [sys.getrefcount(obj) for obj in (data, text, tag)] == before


@pytest.mark.parametrize("call", ERROR_CALLS, ids=lambda call: call.name)
def test_failed_calls_keep_reference_counts(call: Call) -> None:
    refcounts = [sys.getrefcount(arg) for arg in call.args]
    for _ in range(1_000):
        call_ignoring_errors(call)
    assert [sys.getrefcount(arg) for arg in call.args] == refcounts


def test_result_carries_no_extra_reference() -> None:
    data, _, tag = fresh_arguments()
    result = ruvelcrc.crc32(data, tag)
    # An int of our own, held by one name as the result is: what getrefcount
    # adds for its own argument differs between releases (3.14 adds none).
    own = int(str(result))
    assert own is not result
    assert sys.getrefcount(result) == sys.getrefcount(own)


def resident_bytes() -> int:
    pages = int(Path("/proc/self/statm").read_text().split()[1])
    return pages * 4096


def assert_memory_flat(action: Callable[[], object], calls: int) -> None:
    action()  # warm-up: "s#" caches a str's UTF-8 form in the str on first use
    gc.collect()
    tracemalloc.start()
    try:
        traced_before, _ = tracemalloc.get_traced_memory()
        resident_before = resident_bytes()
        for _ in range(calls):
            action()
        gc.collect()
        traced_after, _ = tracemalloc.get_traced_memory()
        resident_after = resident_bytes()
    finally:
        tracemalloc.stop()
    assert traced_after - traced_before < 4096
    # AddressSanitizer holds freed memory in quarantine, so the resident size
    # then measures the sanitizer, not the calls.
    if "RUVELCRC_SANITIZED" not in os.environ:
        assert resident_after - resident_before < 1 << 20


def test_memory_stays_flat_over_a_million_calls() -> None:
    data, text, tag = fresh_arguments()
    assert_memory_flat(lambda: (ruvelcrc.crc32(data, tag), ruvelcrc.crc32(text, tag)), 500_000)


@pytest.mark.parametrize("call", ERROR_CALLS, ids=lambda call: call.name)
def test_memory_stays_flat_on_error_paths(call: Call) -> None:
    assert_memory_flat(lambda: call_ignoring_errors(call), 50_000)
