"""Shared timing helper for the benchmark scripts."""

import time


def best(fn, repeat=7):
    """Fastest of `repeat` calls of fn, in seconds (the least disturbed run)."""
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)
