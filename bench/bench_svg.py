"""SVG export against matplotlib's SVG backend: time and bytes.

1. A 10^6-point random walk as one line, 6.4 x 4.8 in: add_line_xform (its
   default simplification on) + to_svg, against matplotlib plot +
   savefig(format="svg") (its default path simplification on).
2. A 10^5-marker scatter of small circles (4 pt across) in one colour:
   add_markers_xform + to_svg, against matplotlib scatter +
   savefig(format="svg").

Axes are off on both sides: only the data is drawn. Scene building is timed
on both sides. Runs of ours and the peer's alternate in one process; the
fastest of each is kept. Prints times, sizes and ratios (peer / ours; above
1 means we are faster or smaller). Other jobs on the machine inflate times.
"""

import io
import time

import matplotlib
import numpy as np

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402

import _tarnwick_core as tw  # noqa: E402
from table import record  # noqa: E402

W_IN, H_IN = 6.4, 4.8
W_PT, H_PT = W_IN * 72, H_IN * 72
# matplotlib's default subplot box, in points (y down).
BOX = (0.125 * W_PT, (1 - 0.88) * H_PT, 0.9 * W_PT, (1 - 0.11) * H_PT)
BLUE = (31, 119, 180, 255)


def affine(lo, hi, d0, d1):
    a = (d1 - d0) / (hi - lo)
    return a, d0 - a * lo


def interleaved(ours, peer, rounds=5):
    """Fastest time of each, their runs alternating; and each one's output."""
    t_ours, t_peer = [], []
    out_ours = out_peer = None
    for _ in range(rounds):
        t = time.perf_counter()
        out_ours = ours()
        t_ours.append(time.perf_counter() - t)
        t = time.perf_counter()
        out_peer = peer()
        t_peer.append(time.perf_counter() - t)
    return min(t_ours), min(t_peer), out_ours, out_peer


def report(name, t_ours, t_peer, doc_ours, doc_peer):
    b_ours, b_peer = len(doc_ours.encode("utf-8")), len(doc_peer)
    print(f"{name}: ours {t_ours * 1e3:.1f} ms, {b_ours / 1e6:.2f} MB; "
          f"matplotlib {t_peer * 1e3:.1f} ms, {b_peer / 1e6:.2f} MB -> "
          f"{t_peer / t_ours:.1f}x faster, {b_peer / b_ours:.1f}x smaller")
    record(f"SVG, {name}", t_ours, t_peer, peer_name="matplotlib svg")


def mpl_svg(draw, fmt="svg"):
    """matplotlib's document of the axes `draw` fills (axes off), in `fmt`."""
    fig, ax = plt.subplots(figsize=(W_IN, H_IN))
    draw(ax)
    ax.set_axis_off()
    buf = io.BytesIO()
    fig.savefig(buf, format=fmt)
    plt.close(fig)
    return buf.getvalue()


def bench_line():
    rng = np.random.default_rng(1)
    x = np.arange(1_000_000, dtype=float)
    y = np.cumsum(rng.normal(size=x.size))
    # matplotlib's data limits with its 5 % margins, so both map alike.
    xm, ym = 0.05 * (x[-1] - x[0]), 0.05 * (y.max() - y.min())
    ax_, bx = affine(x[0] - xm, x[-1] + xm, BOX[0], BOX[2])
    ay, by = affine(y.min() - ym, y.max() + ym, BOX[3], BOX[1])

    def ours():
        s = tw.Scene(W_PT, H_PT)
        s.add_line_xform(x, y, ax_, bx, ay, by, BLUE, 1.5)
        return s.to_svg()

    report("line, 10^6 points", *interleaved(ours, lambda: mpl_svg(lambda a: a.plot(x, y, lw=1.5))))


def bench_scatter():
    rng = np.random.default_rng(2)
    x, y = rng.normal(size=100_000), rng.normal(size=100_000)
    xm, ym = 0.05 * (x.max() - x.min()), 0.05 * (y.max() - y.min())
    ax_, bx = affine(x.min() - xm, x.max() + xm, BOX[0], BOX[2])
    ay, by = affine(y.min() - ym, y.max() + ym, BOX[3], BOX[1])

    def ours():
        s = tw.Scene(W_PT, H_PT)
        s.add_markers_xform(x, y, ax_, bx, ay, by, "o", 4.0, BLUE)
        return s.to_svg()

    report("scatter, 10^5 markers", *interleaved(
        ours, lambda: mpl_svg(lambda a: a.scatter(x, y, s=16.0, linewidths=0))))


if __name__ == "__main__":
    bench_line()
    bench_scatter()
