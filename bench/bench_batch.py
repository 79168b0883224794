"""Batch export at scale (examples/batch_export.py): the gallery's line plot
to PNG and PDF, many figures at once, with one worker per processor.

  threads  a thread pool in one process against the same figures drawn one
           after another (goal: 1.8x on 2 processors)
  dask     dask.distributed LocalCluster worker processes against the faster
           multiprocessing pool, fork or spawn (goal: within 20 %, 0.8x)
  pool     the faster multiprocessing pool against matplotlib drawing the
           same figure on a ProcessPoolExecutor (goal: 10x)

Rates are figures per second of the batch alone, the workers already
started. Every way must give the same bytes; the script fails otherwise.

    .venv/bin/python bench/bench_batch.py [--figures N] [--peer-figures M]
"""

import argparse
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

import batch_export  # noqa: E402
from table import processors, record  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--figures", type=int, default=200)
    ap.add_argument("--peer-figures", type=int, default=40)
    args = ap.parse_args()
    workers = processors()
    seeds = list(range(1, args.figures + 1))
    load = os.getloadavg()
    print(f"{args.figures} line plots to PNG and PDF, {workers} worker(s); load average "
          f"{load[0]:.1f} / {load[1]:.1f}")
    ways = {w.name.split(" (")[0]: w for w in batch_export.all_ways(seeds, workers)}
    for name, w in ways.items():
        print(f"  {name:32s} {w.rate:6.1f} figures/s")
    serial = ways["serial"]
    if any(w.digests != serial.digests for w in ways.values()):
        print("  the ways gave different bytes")
        return 1
    peer_seconds, count = batch_export.matplotlib_pool(
        list(range(1, args.peer_figures + 1)), workers)
    peer = count / peer_seconds
    print(f"  {'matplotlib ProcessPoolExecutor':32s} {peer:6.1f} figures/s")
    pool = max(ways["multiprocessing fork"], ways["multiprocessing spawn"], key=lambda w: w.rate)
    record("batch export, thread pool vs serial", ways["threads"].rate, serial.rate,
           peer_name="serial (same module)", goal=1.8, unit="fig/s")
    record("batch export, dask.distributed vs multiprocessing",
           ways["dask.distributed LocalCluster"].rate, pool.rate,
           peer_name=pool.name.split(" (")[0], goal=0.8, unit="fig/s")
    record("batch export, multiprocessing pool", pool.rate, peer,
           peer_name="matplotlib ProcessPoolExecutor", goal=10, unit="fig/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
