"""The data path of the goal figure's line alone, on two cores and on one.

add_line_xform of a 10^6-point random walk (x = 0, 1, 2, ..., y a cumulative
sum of normal steps) mapped into a 6.4 x 4.8 in figure's default axes box and
thinned at 0.1 pt, against matplotlib's own data path for the same line: the
transform to 200 dpi pixels and its path simplification (Path.cleaned with
simplify on, at matplotlib's default threshold of 1/9 pixel).

Each side runs in a child process pinned to the cores given, so our work pool
has one or two processors. Wall times are the best and the median of the runs
(other jobs on the machine inflate both, the median more); CPU times are the
mean over all threads of the process. Ratios are peer time / our time.

    .venv/bin/python bench/bench_line_xform.py [--runs N]
"""

import json
import os
import statistics
import time

# The goal figure's sizes, box and data map.
from bench_goals import BOX, DPI, H_PT, N, W_PT, affine
from table import record
from timing import child_args, pinned_runs


def child(cores, runs):
    os.sched_setaffinity(0, cores)
    import numpy as np
    from matplotlib.path import Path
    from matplotlib.transforms import Affine2D

    import _tarnwick_core as tw

    rng = np.random.default_rng(1)
    x = np.arange(N, dtype=float)
    y = np.cumsum(rng.normal(size=N))
    ax, bx = affine(0.0, N - 1.0, BOX[0], BOX[2])
    ay, by = affine(y.min(), y.max(), BOX[3], BOX[1])

    def ours():
        tw.Scene(W_PT, H_PT).add_line_xform(x, y, ax, bx, ay, by, (0, 0, 0, 255))

    path = Path(np.column_stack([x, y]))
    k = DPI / 72
    to_pixels = Affine2D.from_values(ax * k, 0, 0, ay * k, bx * k, by * k)

    def peer():
        path.cleaned(transform=to_pixels, remove_nans=True, simplify=True)

    out = {}
    for name, fn in (("ours", ours), ("peer", peer)):
        fn()
        walls, cpus = [], []
        for _ in range(runs):
            c, t = time.process_time(), time.perf_counter()
            fn()
            walls.append(time.perf_counter() - t)
            cpus.append(time.process_time() - c)
        out[name] = {"best": min(walls), "median": statistics.median(walls),
                     "cpu": statistics.mean(cpus)}
    print(json.dumps(out))


def main():
    args, cores = child_args("--runs", 40)
    if cores:
        child(cores, args.runs)
        return
    print(f"add_line_xform, 10^6-point random walk, {args.runs} runs; load average "
          f"{os.getloadavg()[0]:.1f} (other jobs inflate wall times)")
    for count, r in pinned_runs(__file__, "--runs", str(args.runs)).items():
        o, p = r["ours"], r["peer"]
        print(f"  {count} core(s): ours best {o['best'] * 1e3:.2f} ms, median "
              f"{o['median'] * 1e3:.2f} ms, CPU {o['cpu'] * 1e3:.2f} ms; matplotlib best "
              f"{p['best'] * 1e3:.2f} ms, CPU {p['cpu'] * 1e3:.2f} ms"
              f" -> x{p['best'] / o['best']:.1f} (CPU x{p['cpu'] / o['cpu']:.1f})")
        record("add_line_xform 10^6-point walk (map + simplify)", o["best"], p["best"],
               peer_name="matplotlib Path.cleaned", procs=count)


if __name__ == "__main__":
    main()
