"""Calls leave reference counts and memory as they found them, on success and
on every error path."""

import contextlib
import gc
import sys
import tracemalloc
from collections.abc import Callable

import pytest

import ruvelcrc
from argument_kinds import EXAMPLE_CALLS, Call

untyped_crc32: Callable[..., int] = ruvelcrc.crc32
ERROR_CALLS = [call for call in EXAMPLE_CALLS if isinstance(call.expected, type)]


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


def assert_memory_flat(action: Callable[[], object], calls: int) -> None:
    """Fails when the calls keep any memory that the interpreter allocated.

    tracemalloc traces every allocator the module could reach (it calls no libc
    and allocates through the interpreter alone), and its counts are exact
    bytes, so the verdict depends on neither load, emulation, page size nor
    the allocator's arenas. Anything kept per call costs at least one block of
    16 bytes per call; what is left once in caches of the interpreter's own is
    a constant far below one byte per call.
    """
    action()  # warm-up: "s#" caches a str's UTF-8 form in the str on first use
    gc.collect()
    tracemalloc.start()
    try:
        traced_before, _ = tracemalloc.get_traced_memory()
        for _ in range(calls):
            action()
        gc.collect()
        traced_after, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert traced_after - traced_before < calls, f"{traced_after - traced_before} bytes kept"


def test_memory_stays_flat_over_a_million_calls() -> None:
    data, text, tag = fresh_arguments()
    assert_memory_flat(lambda: (ruvelcrc.crc32(data, tag), ruvelcrc.crc32(text, tag)), 500_000)


@pytest.mark.parametrize("call", ERROR_CALLS, ids=lambda call: call.name)
def test_memory_stays_flat_on_error_paths(call: Call) -> None:
    assert_memory_flat(lambda: call_ignoring_errors(call), 50_000)
