"""The four PNG-export goals in one interleaved run, on two cores and on one.

Against matplotlib (Agg), a 6.4 x 4.8 in figure at 200 dpi saved as PNG:
  line     a 10^6-point random walk, 1.5 pt wide (axes off on both sides;
           add_line_xform thins points as matplotlib's path simplification does)
  scatter  10^6 normally distributed markers, "o", 3 pt across, one colour
  field    a 2000 x 2000 noisy field through viridis (imshow, axes on for
           matplotlib; our image in the same box with a frame)
and PNG encoding alone against Pillow's PNG writer (default level), on the
1280 x 960 pictures of the three figures above: time and bytes.

Every round times each case once for us and once for the peer, case after
case, so that load from other jobs falls on both sides alike; the best round
counts. CPU times (all threads of the process) are printed too: they do
not depend on how much of the machine other jobs leave free, and their
ratio is what the wall-clock ratio becomes on a quiet single core. Each
section runs in a child process pinned to the cores given, so
the work pool has one or two processors. Ratios are peer time / our time
(goals: line, scatter >= 10, field >= 5, encode >= 4 at no more bytes).

    .venv/bin/python bench/bench_goals.py [--rounds N]
"""

import io
import json
import os
import time

from table import record
from timing import child_args, pinned_runs

# numpy's BLAS threads would spin on the cores the renderers use.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

N = 1_000_000
W_IN, H_IN, DPI = 6.4, 4.8, 200.0
W_PT, H_PT = W_IN * 72, H_IN * 72
# matplotlib's default subplot box, in points (y down).
BOX = (0.125 * W_PT, (1 - 0.88) * H_PT, 0.9 * W_PT, (1 - 0.11) * H_PT)
BLUE = (31, 119, 180, 255)
GOALS = {"line": 10, "scatter": 10, "field": 5, "encode": 4}


def affine(lo, hi, d0, d1):
    a = (d1 - d0) / (hi - lo)
    return a, d0 - a * lo


def cases():
    """name -> (ours, peer); each returns PNG bytes (a list for encode)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib import colormaps
    from PIL import Image

    import _tarnwick_core as tw
    import _tarnwick_probe as probe

    def savefig(fig):
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=DPI)
        plt.close(fig)
        return buf.getvalue()

    rng = np.random.default_rng(1)
    lx = np.arange(N, dtype=float)
    ly = np.cumsum(rng.normal(size=N))

    def line_ours():
        ax, bx = affine(0.0, N - 1.0, BOX[0], BOX[2])
        ay, by = affine(ly.min(), ly.max(), BOX[3], BOX[1])
        s = tw.Scene(W_PT, H_PT)
        s.add_line_xform(lx, ly, ax, bx, ay, by, BLUE, stroke_width=1.5)
        return s.to_png(dpi=DPI)

    def line_peer():
        fig, ax = plt.subplots(figsize=(W_IN, H_IN))
        ax.plot(lx, ly, linewidth=1.5)
        ax.set_axis_off()
        return savefig(fig)

    sx, sy = rng.normal(size=N), rng.normal(size=N)

    def scatter_ours():
        ax, bx = affine(-4.5, 4.5, BOX[0], BOX[2])
        ay, by = affine(-4.5, 4.5, BOX[3], BOX[1])
        s = tw.Scene(W_PT, H_PT)
        s.add_markers_xform(sx, sy, ax, bx, ay, by, "o", 3.0, BLUE)
        return s.to_png(dpi=DPI)

    def scatter_peer():
        fig, ax = plt.subplots(figsize=(W_IN, H_IN))
        ax.scatter(sx, sy, s=3.0 ** 2, c=[np.array(BLUE) / 255], linewidths=0)
        ax.set_xlim(-4.5, 4.5)
        ax.set_ylim(-4.5, 4.5)
        ax.set_axis_off()
        return savefig(fig)

    n = 2000
    yy, xx = np.mgrid[0:n, 0:n] / n
    field = (np.sin(9 * xx) * np.cos(7 * yy) + np.exp(-((xx - 0.3) ** 2 + (yy - 0.6) ** 2) * 20)
             + 0.3 * np.random.default_rng(0).normal(size=(n, n)))
    flat = np.ascontiguousarray(field.ravel())
    vmin, vmax = float(field.min()), float(field.max())
    lut = (colormaps["viridis"](np.linspace(0, 1, 256)) * 255 + 0.5).astype(np.uint8).tobytes()
    # matplotlib shrinks the axes of a square image to keep its aspect: ours
    # goes into the same rectangle.
    fig = plt.figure(figsize=(W_IN, H_IN), dpi=DPI)
    a = fig.add_subplot()
    a.imshow(field, cmap="viridis")
    fig.canvas.draw()
    bb = a.get_position()
    plt.close(fig)
    x0, x1, y0, y1 = bb.x0 * W_PT, bb.x1 * W_PT, (1 - bb.y1) * H_PT, (1 - bb.y0) * H_PT

    def field_ours():
        s = tw.Scene(W_PT, H_PT)
        s.add_colormapped_image(flat, n, n, vmin, vmax, lut, True, x0, y0, x1 - x0, y1 - y0)
        s.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], stroke_color=(0, 0, 0, 255),
                   stroke_width=0.8, close=True)
        return s.to_png(dpi=DPI)

    def field_peer():
        f = plt.figure(figsize=(W_IN, H_IN), dpi=DPI)
        f.add_subplot().imshow(field, cmap="viridis")
        return savefig(f)

    # The three figures' pictures, as the encoders receive them.
    rasters = []
    for make in (line_ours, scatter_ours, field_ours):
        with Image.open(io.BytesIO(make())) as im:
            rasters.append((im.convert("RGBA").tobytes(), im.size))
    images = [Image.frombytes("RGBA", size, raw) for raw, size in rasters]

    def encode_ours():
        return [probe.encode_png(raw, w, h) for raw, (w, h) in rasters]

    def encode_peer():
        out = []
        for im in images:
            buf = io.BytesIO()
            im.save(buf, "PNG")
            out.append(buf.getvalue())
        return out

    # A fast encoder of wrong pixels is worth nothing: Pillow reads ours back.
    for png, (raw, _) in zip(encode_ours(), rasters):
        with Image.open(io.BytesIO(png)) as back:
            assert back.convert("RGBA").tobytes() == raw, "decoded pixels differ"

    return {"line": (line_ours, line_peer), "scatter": (scatter_ours, scatter_peer),
            "field": (field_ours, field_peer), "encode": (encode_ours, encode_peer)}


def size_of(result):
    return sum(map(len, result)) if isinstance(result, list) else len(result)


def child(cores, rounds):
    os.sched_setaffinity(0, cores)
    table = cases()
    best = {name: {"ours": 1e9, "peer": 1e9, "ours_cpu": 1e9} for name in table}
    for _ in range(rounds):
        for name, (ours, peer) in table.items():
            c, t = time.process_time(), time.perf_counter()
            mine = ours()
            wall, cpu = time.perf_counter() - t, time.process_time() - c
            c, t = time.process_time(), time.perf_counter()
            theirs = peer()
            peer_wall, peer_cpu = time.perf_counter() - t, time.process_time() - c
            b = best[name]
            b["ours"], b["peer"] = min(b["ours"], wall), min(b["peer"], peer_wall)
            b["ours_cpu"] = min(b["ours_cpu"], cpu)
            b["peer_cpu"] = min(b.get("peer_cpu", 1e9), peer_cpu)
            b["bytes"], b["peer_bytes"] = size_of(mine), size_of(theirs)
    print(json.dumps(best))


def main():
    args, cores = child_args("--rounds", 3)
    if cores:
        child(cores, args.rounds)
        return
    runs = pinned_runs(__file__, "--rounds", str(args.rounds))
    load = os.getloadavg()
    print(f"PNG export goals, best of {args.rounds} interleaved rounds; load average "
          f"{load[0]:.1f} / {load[1]:.1f} (other jobs on the machine inflate wall times)")
    two, one = runs.get(2, runs[1]), runs[1]
    for name, goal in GOALS.items():
        r = two[name]
        ratio = r["peer"] / r["ours"]
        line = (f"  {name:8s} ours {r['ours'] * 1e3:7.1f} ms, peer {r['peer'] * 1e3:7.1f} ms"
                f" -> x{ratio:5.1f} (goal {goal}); CPU time ours {r['ours_cpu'] * 1e3:.1f} ms"
                f" (all threads), peer {r['peer_cpu'] * 1e3:.1f} ms"
                f" -> x{r['peer_cpu'] / r['ours_cpu']:.1f}")
        if name == "encode":
            line += f", bytes {r['bytes']} vs {r['peer_bytes']} ({r['bytes'] / r['peer_bytes']:.3f})"
        if 2 in runs:
            line += (f"; one core: ours {one[name]['ours'] * 1e3:.1f} ms,"
                     f" x{one[name]['peer'] / one[name]['ours']:.1f},"
                     f" 2-core speed-up {one[name]['ours'] / r['ours']:.2f}")
        print(line)
        for procs, run in runs.items():
            record(f"{name} PNG export" if name != "encode" else "PNG encode (3 figures)",
                   run[name]["ours"], run[name]["peer"], goal=goal, procs=procs,
                   peer_name="Pillow" if name == "encode" else "matplotlib Agg")


if __name__ == "__main__":
    main()
