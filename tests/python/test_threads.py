"""Many Python threads calling crc32 at once each get their own right answers,
and a free-threaded interpreter keeps its lock off throughout."""

import random
import sys
import sysconfig
import threading
from collections.abc import Callable, Sequence

import crc_reference
import ruvelcrc

THREADS = 16
CALLS = 300
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def run_at_once(caller: Callable[[int], None]) -> None:
    threads = [threading.Thread(target=caller, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def test_concurrent_callers_get_their_own_results() -> None:
    work = []
    for seed in range(THREADS):
        rng = random.Random(seed)
        cases = [
            (rng.randbytes(rng.randrange(0, 2000)), rng.randrange(-(2**31), 2**31))
            for _ in range(8)
        ]
        work.append([(data, tag, crc_reference.crc32(data, tag)) for data, tag in cases])
    start = threading.Barrier(THREADS)
    failures: list[str] = []

    def caller(index: int) -> None:
        start.wait()
        for round_ in range(CALLS):
            data, tag, expected = work[index][round_ % len(work[index])]
            if (result := ruvelcrc.crc32(data, tag)) != expected:
                failures.append(f"thread {index}: {result} != {expected}")

    run_at_once(caller)
    assert failures == []


def test_threads_sharing_objects_and_racing_to_a_strs_first_use() -> None:
    rng = random.Random(7)
    # Built at run time and not ASCII, so that no str has its UTF-8 form until
    # its first call, which every thread makes at once, in the same order.
    texts = ["".join(["é" * rng.randrange(1, 40), str(i), "ü語"]) for i in range(200)]
    blobs = [rng.randbytes(rng.randrange(0, 600)) for _ in range(200)]
    shared: Sequence[tuple[str | bytes, int]] = [
        (data, rng.randrange(-(2**31), 2**31))
        for pair in zip(texts, blobs, strict=True)
        for data in pair
    ]
    expected = [
        crc_reference.crc32(data.encode() if isinstance(data, str) else data, tag)
        for data, tag in shared
    ]
    start = threading.Barrier(THREADS)
    results: list[list[int]] = [[] for _ in range(THREADS)]

    def caller(index: int) -> None:
        start.wait()
        results[index] = [ruvelcrc.crc32(data, tag) for data, tag in shared]

    run_at_once(caller)
    assert [i for i in range(THREADS) if results[i] != expected] == []
    if FREE_THREADED:
        assert not sys._is_gil_enabled()
