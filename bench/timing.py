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


def pinned_runs(script, *args):
    """Runs `script --child CORES ARGS...` pinned to two of this process's
    processors and then to one (the work pool sizes itself by them); returns
    {processor count: the JSON object on the child's last output line}."""
    import json
    import os
    import subprocess
    import sys

    available = sorted(os.sched_getaffinity(0))
    runs = {}
    for cores in (available[:2], available[:1]):
        out = subprocess.run([sys.executable, script, "--child", ",".join(map(str, cores)), *args],
                             check=True, capture_output=True, text=True).stdout
        runs[len(cores)] = json.loads(out.strip().splitlines()[-1])
    return runs
