"""PDF export against matplotlib's PDF backend: time and bytes.

1. A 10^5-marker scatter of small circles (4 pt across) in one colour:
   add_markers_xform + to_pdf, against matplotlib scatter +
   savefig(format="pdf").
2. The same scatter with one colour per marker (add_markers_xform_colored),
   against scatter with an RGBA array.
3. A figure with 200 text labels: add_text + to_pdf (fonts subset and
   embedded with their text maps), against fig.text + savefig(format="pdf")
   (matplotlib embeds its font as a Type 3 subset by default).

Axes are off on both sides: only the data is drawn. Scene building is timed
on both sides. Runs of ours and the peer's alternate in one process; the
fastest of each is kept. Prints times, sizes and ratios (peer / ours; above
1 means we are faster or smaller). Other jobs on the machine inflate times.
"""

import matplotlib
import numpy as np

matplotlib.use("Agg")

import _tarnwick_core as tw  # noqa: E402
# The same page, plot box and interleaved timing as the SVG benchmark.
from bench_svg import BLUE, BOX, H_PT, W_PT, affine, interleaved, mpl_svg  # noqa: E402
from table import record  # noqa: E402


def report(name, t_ours, t_peer, doc_ours, doc_peer):
    b_ours, b_peer = len(doc_ours), len(doc_peer)
    print(f"{name}: ours {t_ours * 1e3:.1f} ms, {b_ours / 1e6:.3f} MB; "
          f"matplotlib {t_peer * 1e3:.1f} ms, {b_peer / 1e6:.3f} MB -> "
          f"{t_peer / t_ours:.1f}x faster, {b_peer / b_ours:.1f}x smaller")
    record(f"PDF, {name}", t_ours, t_peer, peer_name="matplotlib pdf")


def mpl_pdf(draw):
    return mpl_svg(draw, "pdf")


def scatter_data():
    rng = np.random.default_rng(2)
    x, y = rng.normal(size=100_000), rng.normal(size=100_000)
    xm, ym = 0.05 * (x.max() - x.min()), 0.05 * (y.max() - y.min())
    ax_, bx = affine(x.min() - xm, x.max() + xm, BOX[0], BOX[2])
    ay, by = affine(y.min() - ym, y.max() + ym, BOX[3], BOX[1])
    return x, y, (ax_, bx, ay, by)


def bench_scatter():
    x, y, m = scatter_data()

    def ours():
        s = tw.Scene(W_PT, H_PT)
        s.add_markers_xform(x, y, *m, "o", 4.0, BLUE)
        return s.to_pdf()

    report("scatter, 10^5 markers, one colour", *interleaved(
        ours, lambda: mpl_pdf(lambda a: a.scatter(x, y, s=16.0, linewidths=0))))


def bench_scatter_colored():
    x, y, m = scatter_data()
    rgba = matplotlib.colormaps["viridis"](np.hypot(x, y) / 4.0, bytes=True)
    colors = [tuple(c) for c in rgba.tolist()]

    def ours():
        s = tw.Scene(W_PT, H_PT)
        s.add_markers_xform_colored(x, y, *m, "o", 4.0, colors)
        return s.to_pdf()

    report("scatter, 10^5 markers, one colour each", *interleaved(
        ours, lambda: mpl_pdf(lambda a: a.scatter(x, y, s=16.0, c=rgba / 255.0,
                                                  linewidths=0)), rounds=3))


def label_positions(n=200):
    return [(20 + (i % 10) * 44.0, 20 + (i // 10) * 16.5, f"label {i}: {i * 0.37:.2f}")
            for i in range(n)]


def bench_labels():
    pos = label_positions()

    def ours():
        s = tw.Scene(W_PT, H_PT)
        for x, y, t in pos:
            s.add_text(x, y, t, 9.0)
        return s.to_pdf()

    def draw(ax):
        for x, y, t in pos:
            ax.figure.text(x / W_PT, 1 - y / H_PT, t, fontsize=9.0)

    report("200 text labels", *interleaved(ours, lambda: mpl_pdf(draw)))


if __name__ == "__main__":
    bench_scatter()
    bench_scatter_colored()
    bench_labels()
