"""Lines and markers from raw arrays, against matplotlib (Agg) and skia-python.

1. The data path: add_line_xform of 10^6 points on a log x axis, against one
   numpy pass over the same data (numpy.log10 of the x array).
2. A 10^6-point line on a log x axis, 6.4 x 4.8 in at 200 dpi, to PNG: scene
   building included, against matplotlib plot + savefig (its default path
   simplification on). Axes are off on both sides: only the line is drawn.
3. A 10^6-marker scatter of small circles (2 pt across), uniform colour and
   one colour per marker, to PNG, against matplotlib scatter + savefig and
   against skia-python drawing the same circles onto a raster surface and
   encoding a PNG (uniform: drawPoints with round caps, one AA circle per
   point; per-marker colours: drawAtlas of an AA circle sprite modulated by
   each colour, Skia's batched way to colour many sprites). Building the
   peers' point lists is not timed.

Prints times and ratios (peer time / our time; above 1 means we are faster).
Times are the best of a few runs; other jobs on the machine inflate them.
"""

import io

import matplotlib
import numpy as np

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import skia  # noqa: E402

import _tarnwick_core as tw  # noqa: E402
from table import record
from timing import best

N = 1_000_000
W_IN, H_IN, DPI = 6.4, 4.8, 200
W_PT, H_PT = W_IN * 72, H_IN * 72
W_PX, H_PX = round(W_IN * DPI), round(H_IN * DPI)
# matplotlib's default subplot box, in points (y down).
BOX = (0.125 * W_PT, (1 - 0.88) * H_PT, 0.9 * W_PT, (1 - 0.11) * H_PT)
DIAMETER = 2.0  # points; matplotlib's s is the area in points^2
BLUE = (31, 119, 180, 255)


def affine(lo, hi, d0, d1):
    a = (d1 - d0) / (hi - lo)
    return a, d0 - a * lo


def line_data():
    rng = np.random.default_rng(1)
    x = np.logspace(0, 4, N)
    y = np.cumsum(rng.normal(size=N))
    return x, y


def our_line(x, y):
    ax, bx = affine(0.0, 4.0, BOX[0], BOX[2])
    ay, by = affine(y.min(), y.max(), BOX[3], BOX[1])
    s = tw.Scene(W_PT, H_PT)
    s.add_line_xform(x, y, ax, bx, ay, by, BLUE, stroke_width=1.5, x_scale="log")
    return s


def bench_data_path(x, y):
    t_numpy = best(lambda: np.log10(x), repeat=15)
    t_ours = best(lambda: our_line(x, y), repeat=15)
    print(f"data path, 10^6 points on a log axis: add_line_xform {t_ours * 1e3:.2f} ms, "
          f"numpy.log10 {t_numpy * 1e3:.2f} ms -> {t_ours / t_numpy:.1f} numpy passes")


def bench_line(x, y):
    def ours():
        our_line(x, y).to_png(dpi=DPI)

    def mpl():
        fig, ax = plt.subplots(figsize=(W_IN, H_IN))
        ax.plot(x, y, linewidth=1.5)
        ax.set_xscale("log")
        ax.set_axis_off()
        fig.savefig(io.BytesIO(), format="png", dpi=DPI)
        plt.close(fig)

    t_ours, t_mpl = best(ours, repeat=7), best(mpl, repeat=3)
    print(f"10^6-point line to PNG: ours {t_ours * 1e3:.0f} ms, matplotlib {t_mpl * 1e3:.0f} ms "
          f"-> x{t_mpl / t_ours:.1f}")
    record("10^6-point log-axis line to PNG", t_ours, t_mpl, peer_name="matplotlib Agg")


def scatter_data():
    rng = np.random.default_rng(2)
    x, y = rng.normal(size=N), rng.normal(size=N)
    rgba = np.concatenate([rng.integers(0, 256, (N, 3)), np.full((N, 1), 255)], axis=1)
    return x, y, rgba.astype(np.uint8)


def bench_scatter(x, y, rgba):
    ax, bx = affine(-4.5, 4.5, BOX[0], BOX[2])
    ay, by = affine(-4.5, 4.5, BOX[3], BOX[1])
    colors = [tuple(c) for c in rgba.tolist()]  # the list a caller hands over

    def ours(colored):
        s = tw.Scene(W_PT, H_PT)
        if colored:
            s.add_markers_xform_colored(x, y, ax, bx, ay, by, "o", DIAMETER, colors)
        else:
            s.add_markers_xform(x, y, ax, bx, ay, by, "o", DIAMETER, BLUE)
        s.to_png(dpi=DPI)

    def mpl(colored):
        fig, axes = plt.subplots(figsize=(W_IN, H_IN))
        c = rgba / 255.0 if colored else [np.array(BLUE) / 255.0]
        axes.scatter(x, y, s=DIAMETER ** 2, c=c, linewidths=0)
        axes.set_xlim(-4.5, 4.5)
        axes.set_ylim(-4.5, 4.5)
        axes.set_axis_off()
        fig.savefig(io.BytesIO(), format="png", dpi=DPI)
        plt.close(fig)

    # Skia works in pixels: the same device positions and sizes.
    k = DPI / 72
    px, py = (ax * x + bx) * k, (ay * y + by) * k
    points = [skia.Point(float(u), float(v)) for u, v in zip(px, py)]
    radius = DIAMETER / 2 * k
    side = int(np.ceil(2 * radius)) + 2
    sprite_surface = skia.Surface(side, side)
    with sprite_surface as c:
        c.clear(skia.ColorTRANSPARENT)
        c.drawCircle(side / 2, side / 2, radius, skia.Paint(AntiAlias=True, Color=skia.ColorWHITE))
    sprite = sprite_surface.makeImageSnapshot()
    tex = [skia.Rect.MakeWH(side, side)] * N
    xforms = [skia.RSXform(1, 0, u - side / 2, v - side / 2) for u, v in zip(px, py)]
    argb = [skia.ColorSetARGB(255, int(r), int(g), int(b)) for r, g, b, _ in rgba.tolist()]

    def skia_draw(colored):
        surface = skia.Surface(W_PX, H_PX)
        with surface as canvas:
            canvas.clear(skia.ColorWHITE)
            if colored:
                canvas.drawAtlas(sprite, xforms, tex, argb, skia.BlendMode.kModulate,
                                 skia.SamplingOptions(skia.FilterMode.kLinear))
            else:
                paint = skia.Paint(AntiAlias=True, Color=skia.Color(*BLUE[:3]),
                                   StrokeWidth=2 * radius, StrokeCap=skia.Paint.kRound_Cap)
                canvas.drawPoints(skia.Canvas.kPoints_PointMode, points, paint)
        return surface.makeImageSnapshot().encodeToData()

    for colored in (False, True):
        name = "per-marker colours" if colored else "uniform colour"
        t_ours = best(lambda: ours(colored), repeat=5)
        t_skia = best(lambda: skia_draw(colored), repeat=2)
        t_mpl = best(lambda: mpl(colored), repeat=2)
        print(f"10^6-marker scatter, {name}, to PNG: ours {t_ours * 1e3:.0f} ms, "
              f"matplotlib {t_mpl * 1e3:.0f} ms -> x{t_mpl / t_ours:.1f}, "
              f"skia-python {t_skia * 1e3:.0f} ms -> x{t_skia / t_ours:.2f}")
        record(f"10^6-marker scatter to PNG, {name}", t_ours, t_mpl, peer_name="matplotlib Agg")
        record(f"10^6-marker scatter to PNG, {name}", t_ours, t_skia, peer_name="skia-python",
               note="vs skia")


def main():
    x, y = line_data()
    bench_data_path(x, y)
    bench_line(x, y)
    bench_scatter(*scatter_data())


if __name__ == "__main__":
    main()
