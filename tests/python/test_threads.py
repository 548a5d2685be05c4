"""Many Python threads calling crc32 at once each get their own right answers."""

import random
import threading

import crc_reference
import ruvelcrc

THREADS = 16
CALLS = 300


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

    threads = [threading.Thread(target=caller, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
