"""Renders a batch of figures (the gallery's line plot, each with its own
data) to PNG and PDF in five ways, and checks that every way gives the same
bytes:

  serial        one after another in this process;
  threads       a thread pool in this process (every export releases the
                interpreter lock, so the threads render at once);
  fork, spawn   multiprocessing pools started either way (the module's work
                pool survives fork, also after the parent has rendered);
  dask          worker processes of a dask.distributed LocalCluster.

Then matplotlib draws the same figure on a ProcessPoolExecutor with as many
workers, for comparison. Prints figures per second for each way.

    .venv/bin/python examples/batch_export.py [--figures N] [--workers W]
        [--peer-figures M] [--out DIR]

With --out, the serial way also writes its files to DIR. Every way returns
the SHA-256 digests of its PNG and PDF bytes; equal digests are equal bytes.
"""

from __future__ import annotations

import argparse
import hashlib
import importlib
import io
import multiprocessing
import os
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import gallery

# One figure's result: (PNG digest, PDF digest, PNG size, PDF size).
Digests = tuple[str, str, int, int]


def figure_bytes(seed: int) -> tuple[bytes, bytes]:
    """The line plot drawn from the data of `seed`, as PNG and PDF bytes."""
    scene = gallery.line_plot(seed)
    png = scene.to_png(dpi=gallery.DPI)
    pdf = scene.to_pdf(tagged=True, title=f"line plot {seed}", alt=f"line plot, data set {seed}",
                       dpi=gallery.DPI)
    return png, pdf


def render(seed: int) -> Digests:
    png, pdf = figure_bytes(seed)
    return (hashlib.sha256(png).hexdigest(), hashlib.sha256(pdf).hexdigest(), len(png),
            len(pdf))


def render_chunk(seeds: Sequence[int]) -> list[Digests]:
    return [render(s) for s in seeds]


def chunks(seeds: Sequence[int], size: int) -> Iterator[list[int]]:
    for i in range(0, len(seeds), size):
        yield list(seeds[i:i + size])


def chunk_size(count: int, workers: int) -> int:
    """Several chunks per worker keep all of them busy to the end, and few
    enough that handing them over costs little."""
    return max(1, min(16, count // (workers * 4)))


@dataclass
class Way:
    name: str
    seconds: float  # the batch alone, the workers already started
    startup: float  # starting the workers (0 in this process)
    digests: list[Digests]

    @property
    def rate(self) -> float:
        return len(self.digests) / self.seconds if self.seconds > 0 else float("inf")


def timed(name: str, startup: float, run: Callable[[], list[Digests]]) -> Way:
    t = time.perf_counter()
    digests = run()
    return Way(name, time.perf_counter() - t, startup, digests)


def serial(seeds: Sequence[int], out: Path | None = None) -> Way:
    def run() -> list[Digests]:
        result = []
        for seed in seeds:
            png, pdf = figure_bytes(seed)
            if out is not None:
                (out / f"line_{seed:05d}.png").write_bytes(png)
                (out / f"line_{seed:05d}.pdf").write_bytes(pdf)
            result.append((hashlib.sha256(png).hexdigest(), hashlib.sha256(pdf).hexdigest(),
                           len(png), len(pdf)))
        return result

    render(seeds[0])  # fonts resolved, caches filled: as in every other way
    return timed("serial", 0.0, run)


def threads(seeds: Sequence[int], workers: int) -> Way:
    with ThreadPoolExecutor(workers) as pool:
        list(pool.map(render, seeds[:workers]))
        return timed(f"threads ({workers})", 0.0, lambda: list(pool.map(render, seeds)))


def processes(seeds: Sequence[int], workers: int, method: str) -> Way:
    context = multiprocessing.get_context(method)
    t = time.perf_counter()
    with context.Pool(workers) as pool:
        pool.map(render, range(workers), chunksize=1)  # every worker started and warm
        startup = time.perf_counter() - t
        size = chunk_size(len(seeds), workers)

        def run() -> list[Digests]:
            return [d for part in pool.map(render_chunk, list(chunks(seeds, size)), chunksize=1)
                    for d in part]

        return timed(f"multiprocessing {method} ({workers})", startup, run)


def dask_cluster(seeds: Sequence[int], workers: int) -> Way:
    # Loaded here, as Any: only this way needs it, and its calls are untyped.
    dask: Any = importlib.import_module("dask")
    distributed: Any = importlib.import_module("dask.distributed")
    Client, LocalCluster = distributed.Client, distributed.LocalCluster
    t = time.perf_counter()
    # One single-threaded worker process per processor, as the pools above;
    # no dashboard (no web server for a batch job). dask's nannies start
    # their workers with MALLOC_TRIM_THRESHOLD_=65536 (and leave it in this
    # process's environment, for every process started later), so that
    # freed memory goes back to the system at once. That also pins glibc's
    # mmap threshold at 128 KiB: every picture buffer of every figure is
    # then mapped afresh and faulted in page by page, some 1,700 faults and
    # a fifth of a figure's time. Workers that make the same buffers figure
    # after figure keep glibc's own thresholds.
    with dask.config.set({"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None}), \
            LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                         dashboard_address=None) as cluster, Client(cluster) as client:
        names = list(client.scheduler_info()["workers"])
        client.gather([client.submit(render, i, workers=[w], pure=False)
                       for i, w in enumerate(names)])  # every worker warm
        startup = time.perf_counter() - t
        size = chunk_size(len(seeds), workers)

        def run() -> list[Digests]:
            futures = client.map(render_chunk, list(chunks(seeds, size)), pure=False)
            return [d for part in client.gather(futures) for d in part]

        return timed(f"dask.distributed LocalCluster ({workers})", startup, run)


# The same figure drawn by matplotlib: two signals, a band, a dashed
# envelope, a legend and math in the labels, saved as PNG at the same dpi
# and as PDF.
def matplotlib_figure(seed: int) -> tuple[int, int]:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    t, a, b, spread = gallery.line_plot_data(seed)
    fig, ax = plt.subplots(figsize=(6.4, 4.8))
    ax.fill_between(t, a - spread, a + spread, color=(31 / 255, 119 / 255, 180 / 255, 0.25),
                    linewidth=0)
    ax.plot(t, a, color="#1f77b4", linewidth=1.5, label="signal")
    ax.plot(t, b, color="#ff7f0e", linewidth=1.0, label="reference")
    ax.plot(t, 2 * np.exp(-t / 5), color="#2ca02c", linewidth=1.0, dashes=(5.0, 2.5),
            label="envelope")
    ax.set_xlim(0, 10)
    ax.set_ylim(-2.5, 2.5)
    ax.grid(True, linestyle="--", linewidth=0.5)
    ax.set_xlabel("time $t$ (s)")
    ax.set_ylabel("amplitude $A\\,e^{-t/\\tau}$ (V)")
    ax.set_title("Damped oscillations, $\\tau = 5\\,\\mathrm{s}$")
    ax.legend(loc="upper right")
    png, pdf = io.BytesIO(), io.BytesIO()
    fig.savefig(png, format="png", dpi=gallery.DPI)
    fig.savefig(pdf, format="pdf")
    plt.close(fig)
    return len(png.getvalue()), len(pdf.getvalue())


def matplotlib_pool(seeds: Sequence[int], workers: int) -> tuple[float, int]:
    """Seconds for matplotlib to draw `seeds` on a warm ProcessPoolExecutor."""
    with ProcessPoolExecutor(workers) as pool:
        list(pool.map(matplotlib_figure, range(workers)))
        t = time.perf_counter()
        list(pool.map(matplotlib_figure, seeds, chunksize=chunk_size(len(seeds), workers)))
        return time.perf_counter() - t, len(seeds)


def each_way(seeds: Sequence[int], workers: int, out: Path | None = None) -> Iterator[Way]:
    """The ways one after another, each reported as soon as it is done."""
    yield serial(seeds, out)
    yield threads(seeds, workers)
    # multiprocessing before dask: a running cluster's threads are no
    # business of a forked child.
    yield processes(seeds, workers, "fork")
    yield processes(seeds, workers, "spawn")
    yield dask_cluster(seeds, workers)


def all_ways(seeds: Sequence[int], workers: int, out: Path | None = None) -> list[Way]:
    return list(each_way(seeds, workers, out))


def main(argv: Sequence[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0] if __doc__ else None)
    ap.add_argument("--figures", type=int, default=1000)
    ap.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--peer-figures", type=int, default=100,
                    help="figures for matplotlib (0: skip it)")
    ap.add_argument("--out", type=Path, help="the serial way writes its files here")
    args = ap.parse_args(argv)
    if args.out is not None:
        args.out.mkdir(parents=True, exist_ok=True)
    seeds = list(range(1, args.figures + 1))
    load = os.getloadavg()
    print(f"{args.figures} line plots to PNG ({gallery.DPI:.0f} dpi) and PDF, {args.workers} "
          f"workers, {len(os.sched_getaffinity(0))} processors; load average {load[0]:.2f} / "
          f"{load[1]:.2f}", flush=True)
    ways = []
    for way in each_way(seeds, args.workers, args.out):
        ways.append(way)
        start = f", workers started in {way.startup:.2f} s" if way.startup else ""
        print(f"  {way.name:40s} {way.seconds:7.2f} s  {way.rate:7.1f} figures/s  "
              f"x{way.rate / ways[0].rate:.2f} serial{start}", flush=True)
    same = all(w.digests == ways[0].digests for w in ways)
    png_kb = sum(d[2] for d in ways[0].digests) / len(seeds) / 1024
    pdf_kb = sum(d[3] for d in ways[0].digests) / len(seeds) / 1024
    print(f"  identical PNG and PDF bytes in every way: {'yes' if same else 'NO'} "
          f"(on average {png_kb:.0f} KiB PNG, {pdf_kb:.0f} KiB PDF per figure)")
    if args.peer_figures > 0:
        seconds, count = matplotlib_pool(list(range(1, args.peer_figures + 1)), args.workers)
        rate = count / seconds
        best = max(ways[2:], key=lambda w: w.rate)
        print(f"  {'matplotlib, ProcessPoolExecutor (' + str(args.workers) + ')':40s} "
              f"{seconds:7.2f} s  {rate:7.1f} figures/s  ({count} figures); "
              f"{best.name} is x{best.rate / rate:.1f} that")
    by_name = {w.name.split(" (")[0]: w for w in ways}
    mp = max(by_name["multiprocessing fork"].rate, by_name["multiprocessing spawn"].rate)
    print(f"  threads / serial x{by_name['threads'].rate / ways[0].rate:.2f}; "
          f"dask / multiprocessing x{by_name['dask.distributed LocalCluster'].rate / mp:.2f}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
