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


def child_args(option, default):
    """Parses `option` (an int, `default` when absent) and the hidden --child
    CORES of pinned_runs; returns (args, the child's cores or None)."""
    import argparse

    ap = argparse.ArgumentParser()
    ap.add_argument(option, type=int, default=default)
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    cores = {int(c) for c in args.child.split(",")} if args.child else None
    return args, cores
