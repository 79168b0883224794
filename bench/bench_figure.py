"""Everyday figures, whole: built through the module as the gallery builds its
figures, and saved as PNG at 100 and at 200 dpi, as SVG and as PDF, against
matplotlib building the same figure and calling savefig.

  typical  one axes, 6.4 x 4.8 in: frame, dashed grid, 11 + 6 ticks with
           labels, math in the title and both axis labels, a translucent
           band, three 2,000-point lines (one dashed) in a clip group and a
           translucent legend box (an opacity group)
  page     a 2 x 2 page placed by solve_layout and ticked by nice_ticks: a
           line, 2,000 markers coloured through map_colors, a 200 x 200
           colormapped image, bars, and a colourbar spanning both rows
           (matplotlib: plain subplots and fig.colorbar, no layout engine)

Both sides build their figure from the same prepared numpy data in every
timed call, then save it in one format. Every round times each case once for
us and once for matplotlib, case after case, so that load from other jobs
falls on both alike; the best round counts. Each section runs in a child
process pinned to two processors and then to one (the work pool sizes
itself by them). Ratios are matplotlib's time / ours.

    .venv/bin/python bench/bench_figure.py [--rounds N]
"""

import io
import json
import math
import os
import sys
import time
from pathlib import Path

from table import record
from timing import child_args, pinned_runs

# numpy's BLAS threads would spin on the cores the renderers use.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

ROOT = Path(__file__).resolve().parent.parent
FORMATS = ("png100", "png200", "svg", "pdf")
GOALS = {("typical", "png200"): 20, ("typical", "png100"): 15, ("typical", "svg"): 30,
         ("typical", "pdf"): 30, ("page", "png100"): 20, ("page", "png200"): 20,
         ("page", "svg"): 20, ("page", "pdf"): 20}

W_IN, H_IN = 6.4, 4.8
PAGE_IN = (6.4, 400.0 / 72)


def gallery():
    """The gallery module: its Axes, legend and layout helpers are how the
    plotting layer builds a figure."""
    sys.path.insert(0, str(ROOT / "examples"))
    import gallery as g

    return g


def data():
    import numpy as np

    rng = np.random.default_rng(1)
    t = np.linspace(0, 10, 2000)
    a = 2 * np.exp(-t / 5) * np.sin(2 * np.pi * t / 2.5)
    b = 1.4 * np.exp(-t / 8) * np.cos(2 * np.pi * t / 3.3) + rng.normal(0, 0.08, t.size)
    env = 2 * np.exp(-t / 5)
    spread = 0.25 + 0.1 * np.sin(t)
    rng = np.random.default_rng(21)
    x = np.linspace(0, 2 * math.pi, 2000)
    pts = rng.normal(0, 1.1, (2000, 2))
    yy, xx = np.mgrid[0:1:200j, 0:1:200j]
    field = np.hypot(xx - 0.3, yy - 0.6) * 3.0
    bars = rng.integers(8, 40, 6).astype(float)
    return {"t": t, "a": a, "b": b, "env": env, "lo": a - spread, "hi": a + spread,
            "x": x, "sin": np.sin(x), "px": np.ascontiguousarray(pts[:, 0]),
            "py": np.ascontiguousarray(pts[:, 1]),
            "r": np.hypot(pts[:, 0], pts[:, 1]), "field": field,
            "flat": np.ascontiguousarray(field.ravel()), "bars": bars,
            "ramp": np.linspace(1, 0, 256)}


TITLE = "Damped oscillations, $\\tau = 5\\,\\mathrm{s}$"
XLABEL = "time $t$ (s)"
YLABEL = "amplitude $A\\,e^{-t/\\tau}$ (V)"
VIRIDIS = [(68, 1, 84), (59, 82, 139), (33, 145, 140), (94, 201, 98), (253, 231, 37)]


def typical_scene(g, d):
    tw = g.tw
    size = (W_IN * 72, H_IN * 72)
    s = tw.Scene(*size)
    ax = g.single_axes(s, size, (0, 10), (-2.5, 2.5), True, True, True,
                       yticks=tw.nice_ticks(-2.5, 2.5, 6))
    ax.frame(yticks=tw.nice_ticks(-2.5, 2.5, 6), xlabel=XLABEL, ylabel=YLABEL, title=TITLE)
    ax.clipped()
    s.add_band_xform(d["t"], d["lo"], d["hi"], ax.ax, ax.bx, ax.ay, ax.by, (31, 119, 180, 64))
    s.add_line_xform(d["t"], d["a"], ax.ax, ax.bx, ax.ay, ax.by, g.BLUE, 1.5)
    s.add_line_xform(d["t"], d["b"], ax.ax, ax.bx, ax.ay, ax.by, g.ORANGE, 1.0)
    s.add_line_xform(d["t"], d["env"], ax.ax, ax.bx, ax.ay, ax.by, g.GREEN, 1.0,
                     dash=[5.0, 2.5])
    s.end_group()
    ax.finish()
    g.legend(s, ax.box[0] + ax.box[2] - 100, ax.box[1] + 8,
             [("signal", g.BLUE), ("reference", g.ORANGE), ("envelope", g.GREEN)])
    return s


def page_scene(g, d):
    tw = g.tw
    width, height = PAGE_IN[0] * 72, PAGE_IN[1] * 72
    s = tw.Scene(width, height)
    lut = g.make_lut(VIRIDIS)
    limits = [((0, 2 * math.pi), (-1.1, 1.1)), ((-3, 3), (-3, 3)), ((0, 1), (0, 1)),
              ((0.5, 6.5), (0, 42))]
    titles = ["a line", "2,000 markers", "a field", "bars"]
    cells = [g.cell_bands(s, ylim, title=True) for _, ylim in limits]
    cells.append((20.0, 0.0, 0.0, 16.0, 0.0, 12.0, 0.0, 0.0, 0.0))  # the colourbar column
    spans = [(0, 0, 1, 1), (0, 1, 1, 1), (1, 0, 1, 1), (1, 1, 1, 1), (0, 2, 2, 1)]
    lay = tw.solve_layout(width, height, 2, 3, cells, outer_margin=8.0, hspace=6.0, wspace=8.0,
                          spans=spans, width_ratios=[1.0, 1.0, 0.16])
    places = lay.axes
    axes = [g.Axes(s, place, xlim, ylim) for place, (xlim, ylim) in zip(places, limits)]
    for ax, title in zip(axes, titles):
        ax.frame(title=title)
    ax = axes[0]
    ax.clipped()
    s.add_line_xform(d["x"], d["sin"], ax.ax, ax.bx, ax.ay, ax.by, g.BLUE, 1.4)
    s.end_group()
    ax = axes[1]
    colors = tw.map_colors(d["r"], lut, 0.0, 3.0, "linear")
    ax.clipped()
    s.add_markers_xform_colored(d["px"], d["py"], ax.ax, ax.bx, ax.ay, ax.by, "o", 3.0, colors)
    s.end_group()
    ax = axes[2]
    x0, y0, w, h = ax.box
    s.add_colormapped_image(d["flat"], 200, 200, 0.0, 3.0, lut, False, x0, y0, w, h)
    ax = axes[3]
    ax.clipped()
    for i, v in enumerate(d["bars"]):
        xa, ya = ax.dev(i + 0.65, 0)
        xb, yb = ax.dev(i + 1.35, float(v))
        s.add_path([(xa, ya), (xb, ya), (xb, yb), (xa, yb)], fill_color=g.GREEN,
                   stroke_color=(0, 0, 0, 255), stroke_width=0.6, close=True, join="miter")
    s.end_group()
    for ax in axes:
        ax.finish()
    cb = places[4].cbar
    s.add_colormapped_image(d["ramp"], 1, 256,
                            0.0, 1.0, lut, True, cb.x, cb.y + 20, cb.w, cb.h - 36)
    s.add_path([(cb.x, cb.y + 20), (cb.x1, cb.y + 20), (cb.x1, cb.y1 - 16), (cb.x, cb.y1 - 16)],
               stroke_color=g.GREY, stroke_width=0.6, close=True)
    for v, label in tw.nice_ticks(0.0, 3.0, 4):
        ty = cb.y1 - 16 - (cb.h - 36) * v / 3.0
        s.add_path([(cb.x - 3, ty), (cb.x, ty)], stroke_color=g.GREY, stroke_width=0.6)
        s.add_text(cb.x - 5 - s.measure_text(label, 7.0), ty + 3, label, 7.0, g.TEXT)
    return s


def scenes():
    """name -> a function building that figure's Scene (for tools/hash_outputs.py too)."""
    g = gallery()
    d = data()
    return {"typical": lambda: typical_scene(g, d), "page": lambda: page_scene(g, d)}


def save_ours(scene, fmt):
    if fmt == "png100":
        return scene.to_png(dpi=100.0)
    if fmt == "png200":
        return scene.to_png(dpi=200.0)
    if fmt == "svg":
        return scene.to_svg()
    return scene.to_pdf()


def peers(d):
    """name -> function(fmt) building the figure in matplotlib and saving it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.colors import ListedColormap

    def save(fig, fmt):
        buf = io.BytesIO()
        if fmt.startswith("png"):
            fig.savefig(buf, format="png", dpi=float(fmt[3:]))
        else:
            fig.savefig(buf, format=fmt)
        plt.close(fig)
        return buf.getvalue()

    def rgb(c):
        return tuple(v / 255 for v in c[:3])

    g = gallery()
    grid = dict(color="#b0b0b0", linewidth=0.5, linestyle=(0, (3.0, 2.0)))

    def typical(fmt):
        fig, ax = plt.subplots(figsize=(W_IN, H_IN))
        ax.fill_between(d["t"], d["lo"], d["hi"], color=rgb(g.BLUE), alpha=64 / 255,
                        linewidth=0)
        ax.plot(d["t"], d["a"], color=rgb(g.BLUE), linewidth=1.5, label="signal")
        ax.plot(d["t"], d["b"], color=rgb(g.ORANGE), linewidth=1.0, label="reference")
        ax.plot(d["t"], d["env"], color=rgb(g.GREEN), linewidth=1.0, dashes=(5.0, 2.5),
                label="envelope")
        ax.set_xlim(0, 10)
        ax.set_ylim(-2.5, 2.5)
        ax.set_xticks(np.arange(11))
        ax.set_yticks([v for v, _ in g.tw.nice_ticks(-2.5, 2.5, 6)])
        ax.grid(True, **grid)
        ax.set_title(TITLE)
        ax.set_xlabel(XLABEL)
        ax.set_ylabel(YLABEL)
        ax.legend(loc="upper right", framealpha=0.85)
        return save(fig, fmt)

    cmap = ListedColormap(np.frombuffer(g.make_lut(VIRIDIS), np.uint8).reshape(256, 4) / 255)

    def page(fmt):
        fig, axs = plt.subplots(2, 2, figsize=PAGE_IN)
        ax = axs[0, 0]
        ax.plot(d["x"], d["sin"], color=rgb(g.BLUE), linewidth=1.4)
        ax.set_title("a line")
        ax = axs[0, 1]
        ax.scatter(d["px"], d["py"], s=9.0, c=d["r"], cmap=cmap, vmin=0, vmax=3, linewidths=0)
        ax.set_xlim(-3, 3)
        ax.set_ylim(-3, 3)
        ax.set_title("2,000 markers")
        ax = axs[1, 0]
        im = ax.imshow(d["field"], cmap=cmap, vmin=0, vmax=3, extent=(0, 1, 0, 1),
                       aspect="auto", interpolation="nearest")
        ax.set_title("a field")
        ax = axs[1, 1]
        ax.bar(np.arange(1, 7), d["bars"], width=0.7, color=rgb(g.GREEN), edgecolor="black",
               linewidth=0.6)
        ax.set_xlim(0.5, 6.5)
        ax.set_ylim(0, 42)
        ax.set_title("bars")
        for a in axs.flat:
            a.grid(True, **grid)
        fig.colorbar(im, ax=axs)
        return save(fig, fmt)

    return {"typical": typical, "page": page}


def child(cores, rounds):
    os.sched_setaffinity(0, cores)
    g = gallery()
    d = data()
    ours = {"typical": lambda: typical_scene(g, d), "page": lambda: page_scene(g, d)}
    theirs = peers(d)
    cases = [(name, fmt) for name in ours for fmt in FORMATS]
    best = {f"{n}/{f}": {"ours": 1e9, "peer": 1e9, "ours_cpu": 1e9} for n, f in cases}
    for name, fmt in cases:  # warm caches (fonts, math, matplotlib's)
        save_ours(ours[name](), fmt)
        theirs[name](fmt)
    for _ in range(rounds):
        for name, fmt in cases:
            b = best[f"{name}/{fmt}"]
            c, t = time.process_time(), time.perf_counter()
            save_ours(ours[name](), fmt)
            wall, cpu = time.perf_counter() - t, time.process_time() - c
            t = time.perf_counter()
            theirs[name](fmt)
            peer = time.perf_counter() - t
            b["ours"], b["peer"] = min(b["ours"], wall), min(b["peer"], peer)
            b["ours_cpu"] = min(b["ours_cpu"], cpu)
    print(json.dumps(best))


def main():
    args, cores = child_args("--rounds", 7)
    if cores:
        child(cores, args.rounds)
        return
    runs = pinned_runs(__file__, "--rounds", str(args.rounds))
    load = os.getloadavg()
    print(f"Everyday figures vs matplotlib savefig, best of {args.rounds} interleaved rounds; "
          f"load average {load[0]:.1f} / {load[1]:.1f} (other jobs inflate wall times)")
    for procs in sorted(runs, reverse=True):
        r = runs[procs]
        print(f" on {procs} processor{'s' if procs > 1 else ''}:")
        for (name, fmt), goal in GOALS.items():
            v = r[f"{name}/{fmt}"]
            ratio = v["peer"] / v["ours"]
            print(f"  {name:8s} {fmt:6s} ours {v['ours'] * 1e3:7.2f} ms "
                  f"(CPU {v['ours_cpu'] * 1e3:6.2f} ms), matplotlib {v['peer'] * 1e3:7.1f} ms"
                  f" -> x{ratio:5.1f} (goal {goal})")
            record(f"{name} figure to {fmt}", v["ours"], v["peer"],
                   peer_name="matplotlib savefig", goal=goal, procs=procs)


if __name__ == "__main__":
    main()
