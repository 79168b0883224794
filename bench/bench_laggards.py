"""The workloads that trailed their peers, each against the tool users would
otherwise call:

  contour  contour_lines of a 1000 x 1000 smoothed noise field (white noise
           through a Gaussian filter, sigma 8) at 10 levels within 1.2
           standard deviations of the mean (~430,000 points), against
           contourpy's default generator asked for the same levels
  gif      scenes_to_gif of 60 frames of 640 x 480 px (a travelling sine line
           and a moving dot, from bench_animation), scenes built in the call,
           against matplotlib's FuncAnimation saved with its Pillow writer
  markers  10^7 markers ("o", 3 pt, one colour, normally distributed) to PNG
           at 200 dpi: the peak resident memory the scene and its render add
           beyond the float64 input, per marker, read from ru_maxrss in a
           fresh process (no peer: memory is the goal here), with 10^6 markers
           for the time per marker (it stays flat: the time is linear)

Every round times each case once for us and once for the peer, so that load
from other jobs falls on both alike; the best round counts. Each section
runs in a child process pinned to two processors and then to one (the work
pool sizes itself by them). Ratios are the peer's time / ours; CPU times
(all threads) are printed too, as they depend less on other jobs.

    .venv/bin/python bench/bench_laggards.py [--rounds N]
"""

import json
import os
import time

from table import record
from timing import child_args, pinned_runs

# numpy's BLAS threads would spin on the cores the work pool uses.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

GOALS = {"contour": 1.5, "gif": 5.0}
# How each case appears in the table of `make bench`.
WORKLOADS = {
    "contour": ("contour_lines, smoothed noise 1000x1000, 10 levels", "contourpy"),
    "gif": ("60-frame GIF, frames with more than 256 colours", "matplotlib+Pillow"),
}
MARKER_GOAL = 16.0  # bytes per marker


def contour_case():
    import contourpy
    import numpy as np
    from scipy import ndimage

    import _tarnwick_core as tw

    rng = np.random.default_rng(0)
    z = ndimage.gaussian_filter(rng.normal(size=(1000, 1000)), 8)
    s = z.std()
    levels = np.linspace(z.mean() - 1.2 * s, z.mean() + 1.2 * s, 10)
    flat = z.ravel()

    def ours():
        return tw.contour_lines(flat, 1000, 1000, levels)

    def peer():
        gen = contourpy.contour_generator(z=z)
        return [gen.lines(lv) for lv in levels]

    points = sum(len(p) for _, _, p in ours())
    return ours, peer, f"{points} points"


def gif_case():
    import tempfile

    import bench_animation as ba

    folder = tempfile.mkdtemp()

    def ours():
        return ba.ours("gif")

    def peer():
        return ba.theirs("gif", folder)

    return ours, peer, f"{len(ours()) // 1024} KiB"


CASES = {"contour": contour_case, "gif": gif_case}


def marker_memory(n):
    """Runs in a fresh process: bytes per marker the scene and its PNG add to
    the peak resident memory, and the seconds taken."""
    import resource

    import numpy as np

    import _tarnwick_core as tw

    rng = np.random.default_rng(0)
    x, y = rng.normal(size=n), rng.normal(size=n)
    w, h = 6.4 * 72, 4.8 * 72
    box = (0.125 * w, 0.12 * h, 0.9 * w, 0.89 * h)
    ax, ay = (box[2] - box[0]) / 8, -(box[3] - box[1]) / 8
    bx, by = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2

    def render(k):
        s = tw.Scene(w, h)
        s.add_markers_xform(x[:k], y[:k], ax, bx, ay, by, "o", 3.0, (31, 119, 180, 255))
        return s.to_png(dpi=200)

    # The pool, the page-sized buffers and each pool thread's compressor
    # (made on a thread's first piece; one render may leave a thread idle).
    for _ in range(5):
        render(1000)
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t = time.perf_counter()
    render(n)
    seconds = time.perf_counter() - t
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return {"bytes_per_marker": (peak - base) * 1024 / n, "seconds": seconds}


def child(cores, rounds):
    os.sched_setaffinity(0, cores)
    best = {}
    made = {name: make() for name, make in CASES.items()}
    for name, (ours, peer, note) in made.items():
        ours(), peer()  # warm up
        best[name] = {"ours": 1e9, "peer": 1e9, "ours_cpu": 1e9, "peer_cpu": 1e9, "note": note}
    for _ in range(rounds):
        for name, (ours, peer, _) in made.items():
            b = best[name]
            for side, fn in (("ours", ours), ("peer", peer)):
                c, t = time.process_time(), time.perf_counter()
                fn()
                wall, cpu = time.perf_counter() - t, time.process_time() - c
                b[side] = min(b[side], wall)
                b[side + "_cpu"] = min(b[side + "_cpu"], cpu)
    print(json.dumps(best))


def main():
    import sys

    if len(sys.argv) == 3 and sys.argv[1] == "--markers":
        print(json.dumps(marker_memory(int(sys.argv[2]))))
        return
    args, cores = child_args("--rounds", 9)
    if cores:
        child(cores, args.rounds)
        return
    runs = pinned_runs(__file__, "--rounds", str(args.rounds))
    load = os.getloadavg()
    print(f"Laggards vs their peers, best of {args.rounds} interleaved rounds; load average "
          f"{load[0]:.1f} / {load[1]:.1f} (other jobs inflate wall times)")
    for procs in sorted(runs, reverse=True):
        print(f" on {procs} processor{'s' if procs > 1 else ''}:")
        for name, v in runs[procs].items():
            print(f"  {name:8s} ours {v['ours'] * 1e3:8.2f} ms (CPU {v['ours_cpu'] * 1e3:8.2f} ms), "
                  f"peer {v['peer'] * 1e3:8.2f} ms (CPU {v['peer_cpu'] * 1e3:8.2f} ms) -> "
                  f"x{v['peer'] / v['ours']:5.2f}, CPU x{v['peer_cpu'] / v['ours_cpu']:5.2f} "
                  f"(goal {GOALS[name]}); {v['note']}")
            workload, peer_name = WORKLOADS[name]
            record(workload, v["ours"], v["peer"], peer_name=peer_name, goal=GOALS[name],
                   procs=procs)
    import subprocess
    import sys

    for n in (10**6, 10**7):
        out = subprocess.run([sys.executable, __file__, "--markers", str(n)], check=True,
                             capture_output=True, text=True).stdout
        m = json.loads(out.strip().splitlines()[-1])
        print(f"  markers  {n:.0e} to PNG: {m['bytes_per_marker']:5.1f} bytes per marker beyond "
              f"the input (goal <= {MARKER_GOAL:.0f}), {m['seconds'] * 1e9 / n:5.1f} ns per marker")
        if n == 10**7:
            record(f"10^7 markers to PNG, memory beyond the input (goal <= {MARKER_GOAL:.0f})",
                   m["bytes_per_marker"], unit="B/marker")


if __name__ == "__main__":
    main()
