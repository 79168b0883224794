"""Draws a few real figures with _tarnwick_core alone and writes each as PNG, SVG and PDF.

    python examples/gallery.py [OUT_DIR]

OUT_DIR defaults to gallery-out/ next to this folder (at the repository
root). OUT_DIR/index.html shows every figure in the three formats side by
side (each PDF as poppler's pdftocairo renders it, with a link to the file)
and the animations. Each figure is built the way the plotting layer above the module
builds one: axes frames, grid lines and ticks as paths, data through the
data-to-device fast paths, text as shaped glyph runs, groups for clipping
and transparency.
"""

import html
import math
import shutil
import subprocess
import sys
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Literal, TypeVar, overload

import numpy as np
import numpy.typing as npt

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
DPI = 200.0

BLUE = (31, 119, 180, 255)
ORANGE = (255, 127, 14, 255)
GREEN = (44, 160, 44, 255)
RED = (214, 39, 40, 255)
PURPLE = (148, 103, 189, 255)
GREY = (0, 0, 0, 255)
GRID = (176, 176, 176, 255)
TEXT = (38, 38, 38, 255)

Color = tuple[int, int, int, int]
RGB = tuple[int, int, int]
Limits = tuple[float, float]
Ticks = list[tuple[float, str]]
CellBands = tuple[float, float, float, float, float, float, float, float, float]
Array = npt.NDArray[np.float64]
T = TypeVar("T")


def need(value: T | None) -> T:
    """A result the gallery's data always has (a range of finite values, a
    built-in colormap or palette)."""
    assert value is not None
    return value


def rgba(v: Sequence[Any]) -> Color:
    """The first four entries of a LUT row as a colour tuple."""
    return (int(v[0]), int(v[1]), int(v[2]), int(v[3]))


def minus(label: str) -> str:
    return label.replace("-", "\u2212")  # a true minus sign


class Axes:
    """A plot area showing data [x0, x1] x [y0, y1], placed by solve_layout:
    `place` is an AxesLayout (its plot rectangle holds the data, its bands the
    ticks, labels and title)."""

    def __init__(self, scene: tw.Scene, place: tw.AxesLayout, xlim: Limits,
                 ylim: Limits) -> None:
        self.s, self.place, self.xlim, self.ylim = scene, place, xlim, ylim
        p = place.plot
        self.box = x, y, w, h = (p.x, p.y, p.w, p.h)
        self.ax = w / (xlim[1] - xlim[0])
        self.bx = x - xlim[0] * self.ax
        self.ay = -h / (ylim[1] - ylim[0])
        self.by = y + h - ylim[0] * self.ay

    @overload
    def dev(self, px: float, py: float) -> tuple[float, float]: ...
    @overload
    def dev(self, px: Array, py: Array) -> tuple[Array, Array]: ...

    def dev(self, px: Any, py: Any) -> tuple[Any, Any]:
        return px * self.ax + self.bx, py * self.ay + self.by

    def frame(self, xticks: Ticks | None = None, yticks: Ticks | None = None, xlabel: str = "",
              ylabel: str = "", title: str = "") -> None:
        """Grid lines behind the data; ticks are nice_ticks of the limits
        unless given as (value, label) pairs ([] for none)."""
        s = self.s
        x, y, w, h = self.box
        xticks = tw.nice_ticks(*self.xlim) if xticks is None else xticks
        yticks = tw.nice_ticks(*self.ylim) if yticks is None else yticks
        for t, _ in xticks:
            dx, _ = self.dev(t, 0)
            s.add_path([(dx, y), (dx, y + h)], stroke_color=GRID, stroke_width=0.5,
                       dash=[3.0, 2.0])
        for t, _ in yticks:
            _, dy = self.dev(0, t)
            s.add_path([(x, dy), (x + w, dy)], stroke_color=GRID, stroke_width=0.5,
                       dash=[3.0, 2.0])
        self.labels = (xticks, yticks, xlabel, ylabel, title)

    def finish(self) -> None:
        s = self.s
        x, y, w, h = self.box
        xticks, yticks, xlabel, ylabel, title = self.labels
        s.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], stroke_color=GREY,
                   stroke_width=0.8, close=True, join="miter")
        xt, yt = self.place.x_tick, self.place.y_tick
        for t, label in xticks:
            dx, _ = self.dev(t, 0)
            s.add_path([(dx, y + h), (dx, y + h + 3.5)], stroke_color=GREY, stroke_width=0.8)
            label = minus(label)
            s.add_text(dx - s.measure_text(label, 8.0) / 2, xt.y + 12, label, 8.0, TEXT)
        for t, label in yticks:
            _, dy = self.dev(0, t)
            s.add_path([(x - 3.5, dy), (x, dy)], stroke_color=GREY, stroke_width=0.8)
            label = minus(label)
            s.add_text(yt.x1 - 5.5 - s.measure_text(label, 8.0), dy + 3, label, 8.0, TEXT)
        if xlabel:
            xl = self.place.xlabel
            s.add_math(x + w / 2 - s.measure_math(xlabel, 9.0)[0] / 2, xl.y1 - 3, xlabel, 9.0,
                       TEXT)
        if ylabel:  # turned a quarter clockwise back: reads bottom to top
            yl = self.place.ylabel
            tw_ = s.measure_math(ylabel, 9.0)[0]
            s.begin_group(0, -1, 1, 0, yl.x1 - 3, y + h / 2 + tw_ / 2)
            s.add_math(0, 0, ylabel, 9.0, TEXT)
            s.end_group()
        if title:
            s.add_math(x + w / 2 - s.measure_math(title, 11.0)[0] / 2, self.place.title.y1 - 6,
                       title, 11.0, TEXT)

    def clipped(self, opacity: float = 1.0) -> None:
        """Opens a group clipped to the plot area; close with end_group()."""
        self.s.begin_group(1, 0, 0, 1, 0, 0, clip=self.box, opacity=opacity)


def tick_band(s: tw.Scene, ylim: Limits, yticks: Ticks | None = None) -> float:
    """Width of the y tick-label band: the widest label of the axis plus the tick."""
    yticks = tw.nice_ticks(*ylim) if yticks is None else yticks
    return max([s.measure_text(minus(label), 8.0) for _, label in yticks] + [0.0]) + 9.0


def cell_bands(s: tw.Scene, ylim: Limits, title: bool = False, xlabel: bool = False,
               ylabel: bool = False, yticks: Ticks | None = None, cbar_w: float = 0.0,
               right_w: float = 12.0) -> CellBands:
    """The band record of one axes for solve_layout, sized for the gallery's fonts."""
    return (20.0 if title else 8.0, 16.0 if xlabel else 0.0, 16.0 if ylabel else 0.0, 16.0,
            tick_band(s, ylim, yticks), cbar_w, 0.0, 30.0, right_w)


def single_axes(s: tw.Scene, size: tuple[float, float], xlim: Limits, ylim: Limits,
                title: bool = False, xlabel: bool = False, ylabel: bool = False,
                yticks: Ticks | None = None, **kw: float) -> Axes:
    """One axes filling a page of `size` points, placed by solve_layout."""
    bands = cell_bands(s, ylim, title, xlabel, ylabel, yticks, **kw)
    (place,) = tw.solve_layout(*size, 1, 1, [bands], outer_margin=8.0).axes
    return Axes(s, place, xlim, ylim)


def legend(s: tw.Scene, x: float, y: float,
           entries: Sequence[tuple[str, Color] | tuple[str, Color, list[float]]]) -> None:
    """A semi-transparent legend box with line samples: entries are
    (text, colour) or (text, colour, dash), the sample drawn as its line is."""
    width = 14 + 8 + max(s.measure_text(e[0], 8.0) for e in entries) + 8
    height = 6 + 12 * len(entries)
    s.begin_group(1, 0, 0, 1, x, y, opacity=0.85)
    s.add_path([(0, 0), (width, 0), (width, height), (0, height)], fill_color=(255, 255, 255, 255),
               stroke_color=(204, 204, 204, 255), stroke_width=0.6, close=True)
    s.end_group()
    for i, (text, color, *dash) in enumerate(entries):
        cy = y + 9 + 12 * i
        s.add_path([(x + 6, cy), (x + 20, cy)], stroke_color=color, stroke_width=1.5,
                   dash=dash[0] if dash else None)
        s.add_text(x + 26, cy + 3, text, 8.0, TEXT)


ENVELOPE_DASH = [5.0, 2.5]


def line_plot_data(seed: int = 1) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """The line plot's data: times, the damped signal, the noisy reference
    and the half-width of the signal's band. The signal's period and the
    reference's noise depend on `seed`."""
    rng = np.random.default_rng(seed)
    t = np.linspace(0, 10, 2000)
    period = 2.5 if seed == 1 else rng.uniform(2.0, 3.0)
    a = 2 * np.exp(-t / 5) * np.sin(2 * np.pi * t / period)
    b = 1.4 * np.exp(-t / 8) * np.cos(2 * np.pi * t / 3.3) + rng.normal(0, 0.08, t.size)
    spread = 0.25 + 0.1 * np.sin(t)
    return t, a, b, spread


def line_plot(seed: int = 1) -> tw.Scene:
    """Two noisy signals with a filled uncertainty band and a legend."""
    s = tw.Scene(460.8, 345.6)
    ax = single_axes(s, (460.8, 345.6), (0, 10), (-2.5, 2.5), True, True, True)
    ax.frame(xlabel="time $t$ (s)", ylabel="amplitude $A\\,e^{-t/\\tau}$ (V)",
             title="Damped oscillations, $\\tau = 5\\,\\mathrm{s}$")
    t, a, b, spread = line_plot_data(seed)
    ax.clipped()
    s.add_band_xform(t, a - spread, a + spread, ax.ax, ax.bx, ax.ay, ax.by, (31, 119, 180, 64))
    s.add_line_xform(t, a, ax.ax, ax.bx, ax.ay, ax.by, BLUE, 1.5)
    s.add_line_xform(t, b, ax.ax, ax.bx, ax.ay, ax.by, ORANGE, 1.0)
    s.add_line_xform(t, 2 * np.exp(-t / 5), ax.ax, ax.bx, ax.ay, ax.by, GREEN, 1.0,
                     dash=ENVELOPE_DASH)
    s.end_group()
    ax.finish()
    legend(s, ax.box[0] + ax.box[2] - 100, ax.box[1] + 8,
           [("signal", BLUE), ("reference", ORANGE), ("envelope", GREEN, ENVELOPE_DASH)])
    return s


def alpha_and_clips() -> tw.Scene:
    """Clipped and semi-transparent groups: every group composited as a whole."""
    s = tw.Scene(460.8, 345.6)
    s.add_text(20, 24, "Groups: clips intersect, opacity applies to the whole group", 11.0, TEXT)
    # Left: three overlapping discs in a group of opacity 0.5 (no darker overlaps),
    # next to the same discs drawn one by one at half alpha.
    for k, (gx, grouped) in enumerate([(20, True), (170, False)]):
        if grouped:
            s.begin_group(1, 0, 0, 1, gx, 50, opacity=0.5)
        else:
            s.begin_group(1, 0, 0, 1, gx, 50)
        for (cx, cy), color in zip([(55, 55), (95, 55), (75, 90)], [RED, GREEN, BLUE]):
            c = color if grouped else (*color[:3], 128)
            s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(cx, cy, 38))
            s.add_path([(0, 0), (150, 0), (150, 150), (0, 150)], fill_color=c, close=True)
            s.end_group()
        s.end_group()
        caption = "one group, opacity 0.5" if grouped else "each disc at alpha 0.5"
        s.add_text(gx + 75 - s.measure_text(caption, 8.0) / 2, 200, caption, 8.0, TEXT)
    # Right: nested clips (a rectangle inside a rotated square) over stripes.
    s.begin_group(1, 0, 0, 1, 320, 50)
    s.begin_group(0.7071, 0.7071, -0.7071, 0.7071, 65, 0, clip=(0, 0, 92, 92))
    s.begin_group(0.7071, -0.7071, 0.7071, 0.7071, -46, 46, clip=(20, 20, 80, 50))
    for i in range(-10, 30):
        s.add_path([(i * 8.0, -50), (i * 8.0 + 60, 200)], stroke_color=PURPLE, stroke_width=3)
    s.end_group()
    s.end_group()
    # Points may also come as an (N, 2) float64 array, read in place.
    diamond = np.array([(65, 0), (130, 65), (65, 130), (0, 65)], dtype=np.float64)
    s.add_path(diamond, stroke_color=GREY, stroke_width=0.6, close=True, dash=[2.0, 2.0])
    s.end_group()
    s.add_text(330, 200, "nested clips intersect", 8.0, TEXT)
    # Bottom: a semi-transparent band over a grid, under a clipped sine.
    # The strip axes takes the lower third of the page: a 3-row grid of
    # which only the last row holds an axes.
    (place,) = tw.solve_layout(460.8, 345.6, 3, 1, [cell_bands(s, (-1.2, 1.2))], outer_margin=8.0,
                               spans=[(2, 0, 1, 1)], height_ratios=[1.0, 1.15, 1.0]).axes
    ax = Axes(s, place, (0, 4 * math.pi), (-1.2, 1.2))
    ax.frame(yticks=tw.nice_ticks(-1.2, 1.2, 3))
    x = np.linspace(0, 4 * math.pi, 400)
    ax.clipped(opacity=0.6)
    s.add_band_xform(x, np.sin(x) - 0.3, np.sin(x) + 0.3, ax.ax, ax.bx, ax.ay, ax.by,
                     (255, 127, 14, 255))
    s.add_line_xform(x, 1.5 * np.sin(x), ax.ax, ax.bx, ax.ay, ax.by, RED, 2.0)
    s.end_group()
    ax.finish()
    return s


def bars() -> tw.Scene:
    """A bar chart with error bars and a transparent page."""
    s = tw.Scene(460.8, 300)
    ax = single_axes(s, (460.8, 300), (0, 8), (0, 10), True, False, True)
    ax.frame([], None, "", "count", "Bars on a transparent page")
    rng = np.random.default_rng(4)
    heights = rng.uniform(2, 9, 7)
    errs = rng.uniform(0.3, 1.0, 7)
    ax.clipped()
    for i, (hgt, err) in enumerate(zip(heights, errs)):
        x0, y0 = ax.dev(i + 0.6, 0)
        x1, y1 = ax.dev(i + 1.4, hgt)
        color = [BLUE, ORANGE, GREEN, RED, PURPLE, (140, 86, 75, 255), (227, 119, 194, 255)][i]
        s.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], fill_color=(*color[:3], 210),
                   stroke_color=color, stroke_width=1.0, close=True, join="miter")
        cx, top = ax.dev(i + 1, hgt + err)
        _, bottom = ax.dev(i + 1, hgt - err)
        s.add_path([(cx, top), (cx, bottom)], stroke_color=GREY, stroke_width=1.0)
        for yy in (top, bottom):
            s.add_path([(cx - 4, yy), (cx + 4, yy)], stroke_color=GREY, stroke_width=1.0)
    s.end_group()
    ax.finish()
    for i in range(7):
        label = "ABCDEFG"[i]
        cx, _ = ax.dev(i + 1, 0)
        s.add_text(cx - s.measure_text(label, 8.0) / 2, ax.place.x_tick.y + 12, label, 8.0, TEXT)
    return s


def dense() -> tw.Scene:
    """10^5-sample random walks: dense data lines stay exact and complete."""
    s = tw.Scene(460.8, 345.6)
    ax = single_axes(s, (460.8, 345.6), (0, 100_000), (-600, 600), True, True, True)
    ax.frame(xlabel="step", ylabel="position", title="Three random walks of 100,000 steps")
    rng = np.random.default_rng(7)
    n = np.arange(100_000, dtype=float)
    ax.clipped()
    for color in (BLUE, ORANGE, GREEN):
        walk = np.cumsum(rng.normal(0, 1, n.size))
        s.add_line_xform(n, walk, ax.ax, ax.bx, ax.ay, ax.by, (*color[:3], 200), 0.6,
                         simplify=False)
    s.end_group()
    ax.finish()
    return s


def log_line() -> tw.Scene:
    """A 10^6-sample frequency sweep on a log frequency axis: one native pass
    maps, breaks and simplifies the line; a band shows the noise floor."""
    rng = np.random.default_rng(5)
    f = np.logspace(1, 6, 1_000_000)
    # The axis spans the whole decades that hold the (positive) frequencies.
    lo, hi = need(tw.positive_range(f))
    decades = (math.floor(math.log10(lo)), math.ceil(math.log10(hi)))
    s = tw.Scene(460.8, 345.6)
    # y: the resonance peak (20 log10 q = 12 dB, plus noise) stays inside.
    ax = single_axes(s, (460.8, 345.6), decades, (-90, 25), True, True, True)  # x in decades
    ax.frame([], None, "frequency $f$ (Hz)", "gain $20\\log_{10}|H(f)|$ (dB)",
             "$10^6$-point sweep on a log axis")
    # A resonant low-pass with measurement noise and a few dropouts (NaN).
    f0, q = 2.0e3, 4.0
    h = 1 / np.sqrt((1 - (f / f0) ** 2) ** 2 + (f / (f0 * q)) ** 2)
    gain = 20 * np.log10(h) + rng.normal(0, 1.2, f.size)
    gain[(f > 3.0e4) & (f < 3.3e4)] = np.nan
    floor = -85 + 3 * np.sin(np.log10(f) * 5)
    ax.clipped()
    s.add_band_xform(f[::1000], floor[::1000] - 4, floor[::1000] + 4, ax.ax, ax.bx, ax.ay, ax.by,
                     (150, 150, 150, 90), x_scale="log")
    s.add_line_xform(f, gain, ax.ax, ax.bx, ax.ay, ax.by, BLUE, 0.8, x_scale="log")
    s.end_group()
    ax.finish()
    x, y, w, hgt = ax.box
    for decade in range(decades[0], decades[1] + 1):  # decade ticks, labels and minor ticks
        dx, _ = ax.dev(decade, 0)
        s.add_path([(dx, y + hgt), (dx, y + hgt + 3.5)], stroke_color=GREY, stroke_width=0.8)
        label = f"$10^{{{decade}}}$"
        s.add_math(dx - s.measure_math(label, 8.0)[0] / 2, ax.place.x_tick.y + 12, label, 8.0,
                   TEXT)
        for m in range(2, 10):
            if decade < decades[1]:
                mx, _ = ax.dev(decade + math.log10(m), 0)
                s.add_path([(mx, y + hgt), (mx, y + hgt + 2)], stroke_color=GREY,
                           stroke_width=0.5)
    return s


def scatter() -> tw.Scene:
    """10^5 markers, each coloured by its value through a colour ramp, stamped
    from pre-rasterized tiles, over a few hundred outlined triangles."""
    s = tw.Scene(460.8, 345.6)
    ax = single_axes(s, (460.8, 345.6), (-4, 4), (-4, 4), True, True, True, cbar_w=40.0,
                     right_w=8.0)
    ax.frame(xlabel="x", ylabel="y", title="100,000 coloured markers")
    rng = np.random.default_rng(8)
    n = 100_000
    r = np.sqrt(rng.uniform(0, 1, n)) * 3.5
    a = rng.uniform(0, 2 * math.pi, n)
    x = r * np.cos(a) + rng.normal(0, 0.15, n)
    y = r * np.sin(a) * (0.6 + 0.4 * np.cos(a)) + rng.normal(0, 0.15, n)
    value = np.hypot(x, y)
    viridis_stops = [(68, 1, 84), (59, 82, 139), (33, 145, 140), (94, 201, 98), (253, 231, 37)]
    vmin, vmax = need(tw.data_range(value))
    colors = tw.map_colors(value, make_lut(viridis_stops, 200 / 255), vmin, vmax, "linear")
    ax.clipped()
    s.add_markers_xform_colored(x, y, ax.ax, ax.bx, ax.ay, ax.by, "o", 2.2, colors)
    t = rng.normal(0, 1.6, (300, 2))
    s.add_markers_xform(t[:, 0], t[:, 1], ax.ax, ax.bx, ax.ay, ax.by, "^", 6.0, (255, 255, 255, 0),
                        edge_color=(214, 39, 40, 255), edge_width=0.7)
    s.end_group()
    ax.finish()
    # Colour bar for the value, in the band the layout kept for it.
    cx, cw, cy, ch = ax.place.cbar.x, 10, ax.box[1], ax.box[3]
    s.add_colormapped_image(np.linspace(1, 0, 256), 1, 256, 0.0, 1.0, make_lut(viridis_stops),
                            True, cx, cy, cw, ch)
    s.add_path([(cx, cy), (cx + cw, cy), (cx + cw, cy + ch), (cx, cy + ch)], stroke_color=GREY,
               stroke_width=0.6, close=True)
    colourbar_ticks(s, cx + cw, cy, ch, vmin, vmax)
    s.add_text(cx + cw / 2 - s.measure_text("|r|", 8.0) / 2, cy - 5, "|r|", 8.0, TEXT)
    return s


def colourbar_ticks(s: tw.Scene, right: float, top: float, height: float, vmin: float,
                    vmax: float, count: int = 6) -> None:
    """Ticks and values on the right of a vertical colourbar whose right edge
    is at `right`, spanning vmin (bottom) to vmax (top)."""
    for v, label in tw.nice_ticks(vmin, vmax, count):
        if not vmin <= v <= vmax:
            continue
        ty = top + height * (vmax - v) / (vmax - vmin)
        s.add_path([(right, ty), (right + 3, ty)], stroke_color=GREY, stroke_width=0.6)
        s.add_text(right + 5, ty + 2.5, minus(label), 7.0, TEXT)


def make_lut(stops: Sequence[Sequence[int]], alpha: float = 1.0) -> bytes:
    """A 256-entry RGBA table (1024 bytes) through a few evenly spaced colours,
    interpolated in sRGB, at opacity `alpha`."""
    table = tw.colormap_table_from_stops(
        [(i / (len(stops) - 1), (c[0], c[1], c[2])) for i, c in enumerate(stops)], "srgb")
    return tw.colormap_rgba_lut(table, alpha)


def heatmap() -> tw.Scene:
    """A 2D field coloured through a LUT, with NaN holes, a coarse 12 x 8 grid
    of crisp cells beside it and a colourbar."""
    s = tw.Scene(460.8, 345.6)
    lut = make_lut([(48, 18, 59), (70, 107, 227), (41, 187, 236), (164, 252, 60),
                    (251, 185, 56), (122, 4, 3)])
    # Left: a 600 x 400 field, downsampled in value space (no colour blending).
    # Left two thirds: the field with its colourbar band; the right column
    # holds loose pictures.
    (place,) = tw.solve_layout(460.8, 345.6, 1, 3, [cell_bands(s, (-2, 2), True, True, True,
                                                               cbar_w=40.0, right_w=10.0)],
                               outer_margin=8.0, spans=[(0, 0, 1, 2)],
                               width_ratios=[1.0, 1.05, 0.95]).axes
    ax = Axes(s, place, (-3, 3), (-2, 2))
    ax.frame(xlabel="x", ylabel="y", title="Field with NaN holes")
    ny, nx = 400, 600
    y, x = np.mgrid[-2:2:ny * 1j, -3:3:nx * 1j]
    z = np.sin(x * 1.7) * np.cos(y * 2.3) + 0.6 * np.exp(-((x - 1) ** 2 + (y + 0.5) ** 2) * 2)
    z[(x + 1.5) ** 2 + (y - 0.8) ** 2 < 0.15] = np.nan
    x0, y0, w, h = ax.box
    # Data row 0 is y = -2, at the bottom: origin "lower".
    s.add_colormapped_image(z.ravel(), nx, ny, -1.2, 1.4, lut, False, x0, y0, w, h)
    ax.finish()
    # Colourbar: a 1 x 256 ramp stretched over its box.
    cx, cw, cy, ch = place.cbar.x, 10, ax.box[1], ax.box[3]
    s.add_colormapped_image(np.linspace(1, 0, 256), 1, 256, 0.0, 1.0, lut, True, cx, cy, cw, ch)
    s.add_path([(cx, cy), (cx + cw, cy), (cx + cw, cy + ch), (cx, cy + ch)], stroke_color=GREY,
               stroke_width=0.6, close=True)
    colourbar_ticks(s, cx + cw, cy, ch, -1.2, 1.4)
    # Right: 12 x 8 cells drawn at about 9 x their size: hard edges, no blur.
    rng = np.random.default_rng(3)
    cells = rng.normal(size=(8, 12)).cumsum(axis=1)
    s.add_text(355, 30, "12 x 8 cells", 9.0, TEXT)
    s.add_colormapped_image(cells.ravel(), 12, 8, cells.min(), cells.max(), lut, True,
                            355, 40, 96, 64)
    # The same cells mirrored (a reversed x axis): flips live in the pixels.
    s.add_text(355, 128, "x axis reversed", 9.0, TEXT)
    s.add_colormapped_image(cells.ravel(), 12, 8, cells.min(), cells.max(), lut, True,
                            355, 138, 96, 64, flip_x=True)
    return s


def grid_page() -> tw.Scene:
    """Four axes on a 2 x 2 grid with their own titles, a page title and one
    colourbar column spanning both rows: every rectangle from one
    solve_layout call, every axis ticked by nice_ticks."""
    width, height = 460.8, 400.0
    s = tw.Scene(width, height)
    lut = make_lut([(68, 1, 84), (59, 82, 139), (33, 145, 140), (94, 201, 98), (253, 231, 37)])
    limits = [((0, 2 * math.pi), (-1.1, 1.1)), ((-3, 3), (-3, 3)), ((0, 1), (0, 1)),
              ((0.5, 6.5), (0, 42))]
    titles = ["sin and cos", "scatter coloured by radius", "a field", "counts"]
    cells = [cell_bands(s, ylim, title=True) for _, ylim in limits]
    cells.append((20.0, 0.0, 0.0, 16.0, 0.0, 12.0, 0.0, 0.0, 0.0))  # the colourbar column
    spans = [(0, 0, 1, 1), (0, 1, 1, 1), (1, 0, 1, 1), (1, 1, 1, 1), (0, 2, 2, 1)]
    lay = tw.solve_layout(width, height, 2, 3, cells, outer_margin=8.0, hspace=6.0, wspace=8.0,
                          suptitle_h=24.0, spans=spans, width_ratios=[1.0, 1.0, 0.16])
    sup = lay.suptitle
    text = "solve_layout: a 2 x 2 grid and a spanning colourbar"
    s.add_text(sup.x + sup.w / 2 - s.measure_text(text, 12.0) / 2, sup.y1 - 6, text, 12.0, TEXT)
    places = lay.axes
    axes = [Axes(s, place, xlim, ylim) for place, (xlim, ylim) in zip(places, limits)]
    for ax, title in zip(axes, titles):
        ax.frame(title=title)
    rng = np.random.default_rng(21)
    # Top left: two lines.
    ax = axes[0]
    x = np.linspace(0, 2 * math.pi, 400)
    ax.clipped()
    s.add_line_xform(x, np.sin(x), ax.ax, ax.bx, ax.ay, ax.by, BLUE, 1.4)
    s.add_line_xform(x, np.cos(x), ax.ax, ax.bx, ax.ay, ax.by, ORANGE, 1.4, dash=[4.0, 2.0])
    s.end_group()
    # Top right: markers coloured through the shared colour table.
    ax = axes[1]
    pts = rng.normal(0, 1.1, (1500, 2))
    r = np.hypot(pts[:, 0], pts[:, 1])
    table = np.frombuffer(lut, dtype=np.uint8).reshape(256, 4)
    idx = np.clip((r / 3.0 * 255).astype(int), 0, 255)
    ax.clipped()
    s.add_markers_xform_colored(pts[:, 0], pts[:, 1], ax.ax, ax.bx, ax.ay, ax.by, "o", 3.0,
                                [tuple(c) for c in table[idx].tolist()])
    s.end_group()
    # Bottom left: a field through the same colour table.
    ax = axes[2]
    yy, xx = np.mgrid[0:1:80j, 0:1:80j]
    field = np.hypot(xx - 0.3, yy - 0.6) * 3.0
    x0, y0, w, h = ax.box
    s.add_colormapped_image(field.ravel(), 80, 80, 0.0, 3.0, lut, False, x0, y0, w, h)
    # Bottom right: bars.
    ax = axes[3]
    ax.clipped()
    for i, v in enumerate(rng.integers(8, 40, 6)):
        xa, ya = ax.dev(i + 0.65, 0)
        xb, yb = ax.dev(i + 1.35, float(v))
        s.add_path([(xa, ya), (xb, ya), (xb, yb), (xa, yb)], fill_color=(*GREEN[:3], 200),
                   stroke_color=GREEN, close=True, join="miter")
    s.end_group()
    for ax in axes:
        ax.finish()
    # The colourbar column: radius 0 to 3 over the full height of both rows.
    cb = places[4].cbar
    # The bar stands far enough from the page's edge for its values on its right.
    bar_w = 12.0
    bx = min(cb.x, width - 8.0 - 14.0 - bar_w)
    s.add_colormapped_image(np.linspace(1, 0, 256), 1, 256, 0.0, 1.0, lut, True,
                            bx, cb.y + 20, bar_w, cb.h - 36)
    s.add_path([(bx, cb.y + 20), (bx + bar_w, cb.y + 20), (bx + bar_w, cb.y1 - 16),
                (bx, cb.y1 - 16)], stroke_color=GREY, stroke_width=0.6, close=True)
    colourbar_ticks(s, bx + bar_w, cb.y + 20, cb.h - 36, 0.0, 3.0, 4)
    s.add_text(bx + bar_w / 2 - s.measure_text("r", 9.0) / 2, cb.y + 12, "r", 9.0, TEXT)
    return s


def photo() -> tw.Scene:
    """A photo-like RGBA picture (drawn procedurally), downsampled with
    alpha-correct box filtering, and a rotated, faded copy."""
    n_y, n_x = 1200, 1600
    y, x = np.mgrid[0:n_y, 0:n_x] / np.array([n_y, n_x]).reshape(2, 1, 1)
    rng = np.random.default_rng(11)
    sky = np.stack([90 + 120 * y, 150 + 80 * y, 235 - 30 * y], axis=-1)
    sun = np.exp(-((x - 0.72) ** 2 + (y - 0.28) ** 2) * 90)[..., None] * [160, 110, 10]
    img = sky + sun
    ridge = 0.62 + 0.08 * np.sin(x * 9) + 0.04 * np.sin(x * 23 + 1)
    hills = y > ridge
    grass = np.stack([60 + 40 * x, 120 + 50 * (1 - y), 50 + 0 * x], axis=-1)
    img = np.where(hills[..., None], grass, img)
    img = img + rng.normal(0, 6, img.shape)  # grain
    # A soft vignette in alpha: transparent corners stay colour-free.
    r = np.hypot(x - 0.5, (y - 0.5) * 0.75)
    alpha = np.clip((0.62 - r) / 0.12, 0, 1) * 255
    rgba = np.concatenate([np.clip(img, 0, 255), alpha[..., None]], axis=-1)
    pixels = np.floor(rgba + 0.5).astype(np.uint8).tobytes()
    s = tw.Scene(460.8, 345.6)
    s.add_path([(0, 0), (460.8, 0), (460.8, 345.6), (0, 345.6)], fill_color=(238, 236, 230, 255),
               close=True)
    s.add_text(20, 24, "1600 x 1200 RGBA drawn at device size, alpha vignette", 11.0, TEXT)
    s.add_image(pixels, n_x, n_y, 20, 40, 280, 210)
    s.begin_group(0.94, -0.34, 0.34, 0.94, 308, 120, opacity=0.7)
    s.add_image(pixels, n_x, n_y, 0, 0, 110, 82.5, flip_x=True)
    s.end_group()
    s.add_text(318, 222, "mirrored, rotated, opacity 0.7", 8.0, TEXT)
    return s


def typography() -> tw.Scene:
    """Real text: the resolved body faces, a line mixing scripts and symbols
    that the body face lacks (drawn from fallback faces), metrics-driven
    underline, strikeout and guide lines, and text rotated with its group."""
    s = tw.Scene(460.8, 345.6)
    title = f"Text in {tw.resolved_font_name()}, with fallback faces"
    s.add_text(230.4 - s.measure_text(title, 12.0, "body-bold") / 2, 26, title, 12.0, TEXT,
               font="body-bold")
    # The four body styles, named by the faces they resolved to.
    y = 52
    for selector, name in tw.resolved_font_variants():
        s.add_text(24, y, f"{selector}: {name}", 9.0, TEXT, font=selector)
        y += 14
    # One line, several scripts: Latin, Greek and Cyrillic come from the body
    # face; the math signs and arrows it lacks come from the fallback faces.
    mixed = "Résumé · Ελληνικά · Кириллица · ∀x ∃y: x ∈ ℝ ⇒ x² ≥ 0 ⟹ ∮ ∇·F"
    s.add_text(24, 128, mixed, 11.0, BLUE)
    missing = s.missing_glyphs(mixed)
    note = "every character drawn" if not missing else "no face has: " + " ".join(missing)
    s.add_text(24, 144, note, 7.5, (110, 110, 110, 255), font="body-italic")
    # Metrics: ascent, baseline and descent guides around a large word, with
    # underline and strikeout placed from the face's own tables.
    size, x0, base = 30.0, 24.0, 206.0
    word = "Hxgpé"
    width = s.measure_text(word, size)
    ascent, descent, _ = s.font_vmetrics(size)
    ul_off, ul_th, st_off, st_th = s.text_decorations(size)
    for yy, color in [(base - ascent, GREEN), (base, GREY), (base + descent, ORANGE)]:
        s.add_path([(x0 - 6, yy), (x0 + width + 6, yy)], stroke_color=color, stroke_width=0.5,
                   dash=[2.0, 2.0])
    s.add_text(x0, base, word, size, TEXT)
    for off, th, color in [(ul_off, ul_th, RED), (st_off, st_th, PURPLE)]:
        yy = base + off
        s.add_path([(x0, yy - th / 2), (x0 + width, yy - th / 2), (x0 + width, yy + th / 2),
                    (x0, yy + th / 2)], fill_color=color, close=True)
    s.add_text(x0 + width + 14, base - ascent + 6, "ascent", 7.0, GREEN)
    s.add_text(x0 + width + 14, base + 3, "baseline", 7.0, GREY)
    s.add_text(x0 + width + 14, base + descent + 6, "descent", 7.0, ORANGE)
    # A size ramp, each label measured to sit flush right.
    for i, sz in enumerate([6, 8, 10, 13, 17, 22]):
        label = f"{sz} pt ∑"
        s.add_text(436 - s.measure_text(label, sz), 60 + 22 * i + sz, label, sz, TEXT)
    # Rotated labels fanned around a point: outlines turn with the group.
    cx, cy = 330.0, 258.0
    for k in range(7):
        a = math.radians(-90 + 30 * k)
        s.begin_group(math.cos(a), math.sin(a), -math.sin(a), math.cos(a), cx, cy)
        s.add_text(20, 3, f"{30 * k - 90:+d}° → label".replace("-", "\u2212"), 8.0,
                   [BLUE, ORANGE, GREEN, RED, PURPLE, BLUE, ORANGE][k])
        s.end_group()
    # Clipped text: only the inside of the box shows.
    s.begin_group(1, 0, 0, 1, 24, 238, clip=(0, 0, 150, 60))
    s.add_path([(0, 0), (150, 0), (150, 60), (0, 60)], fill_color=(240, 240, 250, 255),
               close=True)
    for i in range(6):
        s.add_text(-10 + 7 * i, 14 + 10 * i, "clipped text clipped text", 9.0, TEXT)
    s.end_group()
    return s


def swatch_row(s: tw.Scene, x: float, y: float, w: float, h: float,
               colours: Sequence[Sequence[int]]) -> None:
    """Colours side by side as filled boxes filling (x, y, w, h)."""
    step = w / len(colours)
    for i, c in enumerate(colours):
        x0 = x + i * step
        s.add_path([(x0, y), (x0 + step + 0.3, y), (x0 + step + 0.3, y + h), (x0, y + h)],
                   fill_color=(c[0], c[1], c[2], 255), close=True)


def colour_science() -> tw.Scene:
    """Colour spaces and colour-vision deficiency: an Oklch hue circle at
    fixed lightness and chroma, lightness ramps built in Oklab, CIELAB and
    CAM16-UCS, and a rainbow next to a perceptual ramp as seen with each
    deficiency, with their safety ratio and step uniformity."""
    s = tw.Scene(460.8, 345.6)
    s.add_text(20, 22, "Colour spaces and colour-vision deficiency", 12.0, TEXT, font="body-bold")
    rows = [
        ("Oklch hues, L 0.72, C 0.13", [tw.oklch_to_srgb((0.72, 0.13, h)) for h in range(0, 360, 5)]),
        ("Oklab L ramp, a -0.05, b 0.1",
         [tw.oklab_to_srgb((0.2 + 0.75 * i / 71, -0.05, 0.1)) for i in range(72)]),
        ("CIELAB L* ramp, a* 20, b* -40",
         [tw.lab_to_srgb((15 + 80 * i / 71, 20, -40)) for i in range(72)]),
        ("CAM16-UCS J' ramp, M' 15, h 250",
         [tw.cam16ucs_to_srgb((10 + 85 * i / 71, 15, 250)) for i in range(72)]),
    ]
    y = 36
    for label, colours in rows:
        s.add_text(20, y + 11, label, 7.5, TEXT)
        swatch_row(s, 160, y, 280, 16, colours)
        y += 24
    rainbow = [tw.oklch_to_srgb((0.62, 0.2, 30 + 240 * i / 255)) for i in range(256)]
    ramp = [tw.cam16ucs_to_srgb((15 + 80 * i / 255, 30 - 10 * i / 255, 280 - 200 * i / 255))
            for i in range(256)]
    y += 8
    for title, table in (("hue rainbow", rainbow), ("lightness ramp", ramp)):
        u = tw.perceptual_uniformity(table)
        s.add_text(20, y + 8, f"{title}: step uniformity {u:.3f} (0 = even)", 8.5, TEXT,
                   font="body-bold")
        y += 14
        for kind in (None, "protanopia", "deuteranopia", "tritanopia"):
            seen = table if kind is None else [tw.simulate_cvd(c, kind) for c in table]
            label = "normal vision" if kind is None else (
                f"{kind}: safety {tw.cvd_safety_ratio(table, kind):.2f}")
            s.add_text(30, y + 9, label, 7.0, TEXT)
            swatch_row(s, 160, y, 280, 11, seen)
            y += 14
        y += 6
    return s


def palettes() -> tw.Scene:
    """Every built-in categorical palette with the perceptual (CAM16-UCS)
    distance of its closest pair among the first ten colours, and the
    lightness of a few colormaps read back in CIELAB, Oklab and CAM16-UCS."""
    names = tw.list_palettes()
    row = 11.0
    plot_h = 110.0
    s = tw.Scene(460.8, 70 + row * len(names) + plot_h + 66)
    s.add_text(20, 24, "Categorical palettes", 12.0, TEXT, font="body-bold")
    s.add_text(360, 24, "closest pair (CAM16-UCS)", 7.0, TEXT)
    y = 34.0
    for name in names:
        colours = need(tw.categorical_palette(name))
        first = colours[:10]
        closest = min(tw.cam16ucs_distance(a, b)
                      for i, a in enumerate(first) for b in first[i + 1:])
        s.add_text(20, y + 8, f"{name} ({len(colours)})", 7.0, TEXT)
        swatch_row(s, 130, y, 220, row - 2, colours[:20])
        s.add_text(370, y + 8, f"{closest:.1f}", 7.0, TEXT)
        y += row
    # Lightness along three colormaps, in three colour spaces (0-100).
    y += 16
    s.add_text(20, y, "Lightness along viridis, jet and gray: CIELAB L* (solid), "
               "Oklab L x 100 (dashed), CAM16-UCS J' (dotted)", 8.0, TEXT)
    x0, y0, w, h = 40.0, y + 10, 400.0, plot_h
    s.add_path([(x0, y0), (x0 + w, y0), (x0 + w, y0 + h), (x0, y0 + h)], stroke_color=GREY,
               stroke_width=0.6, close=True)
    for v, label in tw.nice_ticks(0.0, 100.0, 6):  # lightness, 0-100
        ty = y0 + h * (1 - v / 100)
        s.add_path([(x0 - 3, ty), (x0, ty)], stroke_color=GREY, stroke_width=0.6)
        s.add_text(x0 - 5 - s.measure_text(label, 7.0), ty + 2.5, label, 7.0, TEXT)
    for v, label in tw.nice_ticks(0.0, 1.0, 6):  # position along the colormap
        tx = x0 + w * v
        s.add_path([(tx, y0 + h), (tx, y0 + h + 3)], stroke_color=GREY, stroke_width=0.6)
        s.add_text(tx - s.measure_text(label, 7.0) / 2, y0 + h + 11, label, 7.0, TEXT)
    caption = "position along the colormap"
    s.add_text(x0 + w / 2 - s.measure_text(caption, 7.5) / 2, y0 + h + 23, caption, 7.5, TEXT)
    spaces: list[tuple[Callable[[RGB], float], list[float] | None]] = [
              (lambda c: tw.srgb_to_lab(c)[0], None),
              (lambda c: tw.srgb_to_oklch(c)[0] * 100, [4.0, 2.0]),
              (lambda c: tw.srgb_to_cam16ucs(c)[0], [1.0, 1.5])]
    for k, (cmap, colour) in enumerate((("viridis", (68, 1, 84, 255)),
                                        ("jet", (214, 39, 40, 255)), ("gray", (90, 90, 90, 255)))):
        table = need(tw.colormap_table(cmap))
        for lightness, dash in spaces:
            pts = [(x0 + w * i / 255, y0 + h * (1 - lightness(c) / 100))
                   for i, c in enumerate(table)]
            s.add_path(pts, stroke_color=colour, stroke_width=1.0, dash=dash)
        lx, ly = x0 + 90 * k, y0 + h + 42
        s.add_path([(lx, ly - 3), (lx + 18, ly - 3)], stroke_color=colour, stroke_width=1.5)
        s.add_text(lx + 22, ly, cmap, 7.5, TEXT)
    return s


def hexagon(cx: float, cy: float, sx: float, sy: float, ax: Axes) -> list[tuple[float, float]]:
    """Device corners of one hexbin cell centred at (cx, cy) in data space."""
    corners = [(0.5, -0.5), (0.5, 0.5), (0.0, 1.0), (-0.5, 0.5), (-0.5, -0.5), (0.0, -1.0)]
    return [ax.dev(cx + sx * u, cy + sy / 3 * v) for u, v in corners]


def data_binning() -> tw.Scene:
    """One million correlated points three ways: a density histogram with the
    true curve, a 2D histogram and hexagonal bins (counts from the module)."""
    width, height = 640.0, 260.0
    s = tw.Scene(width, height)
    lut = make_lut([(68, 1, 84), (59, 82, 139), (33, 145, 140), (94, 201, 98), (253, 231, 37)])
    table = np.frombuffer(lut, dtype=np.uint8).reshape(256, 4)
    rng = np.random.default_rng(16)
    x = rng.normal(size=1_000_000)
    y = 0.7 * x + 0.7 * rng.normal(size=1_000_000)
    limits = [((-4, 4), (0, 0.45)), ((-4, 4), (-4, 4)), ((-4, 4), (-4, 4))]
    titles = ["histogram, density", "hist2d 60 x 60", "hexbin, gridsize 30"]
    cells = [cell_bands(s, ylim, title=True, xlabel=True) for _, ylim in limits]
    lay = tw.solve_layout(width, height, 1, 3, cells, outer_margin=8.0, wspace=10.0)
    axes = [Axes(s, place, xlim, ylim) for place, (xlim, ylim) in zip(lay.axes, limits)]
    for ax, title in zip(axes, titles):
        ax.frame(title=title, xlabel="x")
    # Density histogram with the normal curve it estimates.
    ax = axes[0]
    edges, dens = tw.histogram(x, 40, range=(-4.0, 4.0), density=True)
    ax.clipped()
    for e0, e1, d in zip(edges, edges[1:], dens):
        (xa, ya), (xb, yb) = ax.dev(e0, 0), ax.dev(e1, d)
        s.add_path([(xa, ya), (xb, ya), (xb, yb), (xa, yb)], fill_color=(*BLUE[:3], 170),
                   stroke_color=(255, 255, 255, 255), stroke_width=0.4, close=True, join="miter")
    t = np.linspace(-4, 4, 300)
    s.add_line_xform(t, np.exp(-t * t / 2) / math.sqrt(2 * math.pi), ax.ax, ax.bx, ax.ay, ax.by,
                     ORANGE, 1.4)
    s.end_group()
    # 2D histogram as an image, log-scaled counts.
    ax = axes[1]
    counts = np.array(tw.hist2d(x, y, 60, 60, -4.0, 4.0, -4.0, 4.0))
    level = np.where(counts > 0, np.log10(np.maximum(counts, 1)), np.nan)
    x0, y0, w, h = ax.box
    level_max = need(tw.data_range(level))[1]
    s.add_colormapped_image(level, 60, 60, 0.0, level_max, lut, False, x0, y0, w, h)
    # Hexagonal bins, drawn where something was counted.
    ax = axes[2]
    hexes, sx, sy = tw.hexbin(x, y, 30, -4.0, 4.0, -4.0, 4.0)
    top = math.log10(max(c for _, _, c in hexes))
    ax.clipped()
    for cx, cy, c in hexes:
        if c > 0:
            colour = rgba(table[int(math.log10(c) / top * 255)])
            # An edge in the face colour closes the hairline seams that
            # anti-aliased neighbours leave between them.
            s.add_path(hexagon(cx, cy, sx, sy, ax), fill_color=colour, stroke_color=colour,
                       stroke_width=0.5, close=True, join="miter")
    s.end_group()
    for ax in axes:
        ax.finish()
    return s


def contour_label_spots(
        lines: list[tuple[int, bool, list[tuple[float, float]]]]) -> dict[int, tuple[int, int]]:
    """One spot per level: (line index, point index) of the middle point of
    the level's longest line."""
    best: dict[int, int] = {}
    for k, (level, _closed, pts) in enumerate(lines):
        if len(pts) >= 8 and len(pts) > len(lines[best[level]][2] if level in best else []):
            best[level] = k
    return {level: (k, len(lines[k][2]) // 2) for level, k in best.items()}


def break_under_label(pts: list[tuple[float, float]], closed: bool, i: int,
                      half: float) -> tuple[list[list[tuple[float, float]]], float]:
    """Cuts the device polyline `pts` where it passes within `half` of its
    point i (the label's centre). Returns the pieces left to stroke and the
    angle of the chord across the gap (radians), along which the label is
    set."""
    cx, cy = pts[i]
    n = len(pts)

    def inside(j: int) -> bool:
        return math.hypot(pts[j][0] - cx, pts[j][1] - cy) < half

    a, b = i, i
    steps = 0
    while inside(a % n) and steps < n:  # backwards to the first point outside
        a -= 1
        steps += 1
        if not closed and a < 0:
            break
    while inside(b % n) and steps < n:
        b += 1
        steps += 1
        if not closed and b >= n:
            break
    if closed:
        if b - a >= n:  # the whole ring is under the label
            return [], 0.0
        ring = [pts[j % n] for j in range(b, a + n + 1)]
        pieces = [ring]
    else:
        pieces = [pts[:a + 1] if a >= 0 else [], pts[b:] if b < n else []]
    (xa, ya), (xb, yb) = pts[max(a, 0) % n], pts[min(b, n - 1) % n]
    angle = math.atan2(yb - ya, xb - xa)
    if angle > math.pi / 2:  # keep the text upright
        angle -= math.pi
    elif angle < -math.pi / 2:
        angle += math.pi
    return [p for p in pieces if len(p) >= 2], angle


def data_density_contours() -> tw.Scene:
    """A kernel density curve over its rug of samples, and a smooth field as
    filled contours (a raster from the module) with labelled iso-lines."""
    width, height = 560.0, 280.0
    s = tw.Scene(width, height)
    limits = [((-4, 6), (0, 0.35)), ((0, 1), (0, 1))]
    cells = [cell_bands(s, ylim, title=True, xlabel=True) for _, ylim in limits]
    lay = tw.solve_layout(width, height, 1, 2, cells, outer_margin=8.0, wspace=10.0,
                          width_ratios=[1.1, 1.0])
    kde_ax, map_ax = [Axes(s, place, xlim, ylim) for place, (xlim, ylim) in zip(lay.axes, limits)]
    kde_ax.frame(title="gaussian_kde over a rug", xlabel="x")
    map_ax.frame(title="contourf_image + contour_lines", xlabel="x")
    rng = np.random.default_rng(5)
    samples = np.concatenate([rng.normal(-1.0, 0.8, 300), rng.normal(2.5, 1.2, 200)])
    grid = np.linspace(-4, 6, 400)
    kde_ax.clipped()
    for h, colour in [(0.0, BLUE), (0.25, ORANGE)]:
        dens = tw.gaussian_kde(samples, grid, h)
        s.add_line_xform(grid, dens, kde_ax.ax, kde_ax.bx, kde_ax.ay, kde_ax.by, colour, 1.5)
    for v in samples:  # the rug
        px, py = kde_ax.dev(v, 0)
        s.add_path([(px, py), (px, py - 6)], stroke_color=(0, 0, 0, 90), stroke_width=0.5)
    s.end_group()
    kde_ax.finish()
    legend(s, kde_ax.box[0] + kde_ax.box[2] - 80, kde_ax.box[1] + 8,
           [("Scott's rule", BLUE), ("h = 0.25", ORANGE)])
    # A smooth field on 120 x 100 nodes.
    ny, nx = 100, 120
    yy, xx = np.mgrid[0:1:ny * 1j, 0:1:nx * 1j]
    z = (np.exp(-((xx - 0.3) ** 2 + (yy - 0.65) ** 2) * 14) * 1.2
         - np.exp(-((xx - 0.72) ** 2 + (yy - 0.3) ** 2) * 10) + 0.35 * np.sin(6 * xx + 3 * yy))
    lo, hi = math.floor(z.min() / 0.2), math.ceil(z.max() / 0.2)
    edges = np.arange(lo, hi + 1) * 0.2  # steps of 0.2 covering the field
    band_colours = make_lut([(49, 54, 149), (116, 173, 209), (255, 255, 191), (244, 109, 67),
                             (165, 0, 38)])
    bands = np.frombuffer(band_colours, np.uint8).reshape(256, 4)
    band_lut = bands[np.linspace(0, 255, len(edges) - 1).astype(int)].tobytes()
    pixels, pw, ph = tw.contourf_image(z.ravel(), nx, ny, edges, band_lut, 4)
    x0, y0, w, h = map_ax.box
    s.add_image(pixels, pw, ph, x0, y0, w, h)
    levels = edges[1:-1:2]
    lines = tw.contour_lines(z.ravel(), nx, ny, levels)
    sxf, syf = 1.0 / (nx - 1), 1.0 / (ny - 1)  # grid to data units
    spots = {k: (level, i) for level, (k, i) in contour_label_spots(lines).items()}
    map_ax.clipped()
    for k, (_level, closed, pts) in enumerate(lines):
        p = np.asarray(pts)
        dx, dy = map_ax.dev(p[:, 0] * sxf, p[:, 1] * syf)
        dev = list(zip(dx.tolist(), dy.tolist()))
        if k not in spots:
            s.add_path(dev, stroke_color=(30, 30, 30, 255), stroke_width=0.7, close=closed)
            continue
        level, i = spots[k]
        label = minus(f"{levels[level]:.1f}")
        half = s.measure_text(label, 7.0) / 2
        pieces, angle = break_under_label(dev, closed, i, half + 4.0)
        for piece in pieces:
            s.add_path(piece, stroke_color=(30, 30, 30, 255), stroke_width=0.7)
        lx, ly = dev[i]
        c, si = math.cos(angle), math.sin(angle)
        s.begin_group(c, si, -si, c, lx, ly)  # centred on the line, along it
        s.add_text(-half, 2.5, label, 7.0, TEXT)
        s.end_group()
    s.end_group()
    map_ax.finish()
    return s


def wireframe_3d() -> tw.Scene:
    """A surface as a wireframe under an orthographic camera: the unit cube's
    screen box sets the scale, project3d places every vertex, and the lines
    are painted far to near by their depth."""
    width, height = 400.0, 340.0
    s = tw.Scene(width, height)
    elev, azim = 28.0, -58.0
    bx0, bx1, by0, by1 = tw.cube_screen_bbox(elev, azim)
    scale = min((width - 60) / (bx1 - bx0), (height - 70) / (by1 - by0))
    ccx, ccy = width / 2, height / 2 + 12
    scx, scy = (bx0 + bx1) / 2, (by0 + by1) / 2
    lim = (-6.0, 12.0, -6.0, 12.0, -0.3, 1.3)  # xmin, xspan, ymin, yspan, zmin, zspan
    n = 36
    g = np.linspace(-6, 6, n)
    X, Y = np.meshgrid(g, g)
    R = np.hypot(X, Y) + 1e-9
    Z = np.sin(R) / R
    dx, dy, depth = (np.array(a) for a in tw.project3d(
        X.ravel(), Y.ravel(), Z.ravel(), elev, azim, *lim, ccx, ccy, scx, scy, scale))
    dx, dy, depth = dx.reshape(n, n), dy.reshape(n, n), depth.reshape(n, n)
    # The cube's edges first, in grey.
    c = np.array([[x, y, z] for x in (-6, 6) for y in (-6, 6) for z in (-0.3, 1.0)])
    cx, cy, _ = tw.project3d(c[:, 0], c[:, 1], c[:, 2], elev, azim, *lim, ccx, ccy, scx, scy,
                             scale)
    for i in range(8):
        for bit in (1, 2, 4):
            j = i | bit
            if j != i:
                s.add_path([(cx[i], cy[i]), (cx[j], cy[j])], stroke_color=GRID, stroke_width=0.6)
    segments = []
    for k in range(n):
        for j in range(n - 1):
            segments.append(((depth[k, j] + depth[k, j + 1]) / 2,
                             [(dx[k, j], dy[k, j]), (dx[k, j + 1], dy[k, j + 1])], Z[k, j]))
            segments.append(((depth[j, k] + depth[j + 1, k]) / 2,
                             [(dx[j, k], dy[j, k]), (dx[j + 1, k], dy[j + 1, k])], Z[j, k]))
    lut = np.frombuffer(make_lut([(49, 54, 149), (33, 145, 140), (253, 231, 37)]),
                        np.uint8).reshape(256, 4)
    for _d, pts, zv in sorted(segments, key=lambda t: t[0]):  # far to near
        colour = rgba(lut[int(np.clip((zv + 0.25) / 1.25, 0, 1) * 255)])
        s.add_path(pts, stroke_color=colour, stroke_width=0.8, cap="round")
    title = "project3d: sin(r) / r, elev 28, azim \u221258"
    s.add_text(width / 2 - s.measure_text(title, 11.0) / 2, 22, title, 11.0, TEXT)
    return s


def colormaps() -> tw.Scene:
    """Every built-in colormap as a labelled strip, grouped by category, each
    with its colour-vision-deficiency safety ratio (protanopia, deuteranopia,
    tritanopia; 1 = unaffected) and perceptual step uniformity (0 = even)."""
    groups = [(c, tw.list_colormaps(c)) for c in
              ("perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous")]
    row, head = 10.0, 20.0
    height = 60 + sum(head + row * len(names) for _, names in groups)
    s = tw.Scene(460.8, height)
    s.add_text(20, 24, "Built-in colormaps", 12.0, TEXT, font="body-bold")
    s.add_text(290, 24, "CVD safety p / d / t", 7.0, TEXT)
    s.add_text(400, 24, "uniformity", 7.0, TEXT)
    ramp = np.linspace(0.0, 1.0, 256)
    y = 40.0
    for category, names in groups:
        s.add_text(20, y + 12, category.replace("_", " "), 9.0, TEXT, font="body-bold")
        y += head
        for name in names:
            table = need(tw.colormap_table(name))
            lut = tw.colormap_rgba_lut(table, 1.0)
            s.add_text(20, y + 7, name, 6.5, TEXT)
            s.add_colormapped_image(ramp, 256, 1, 0.0, 1.0, lut, True, 110, y, 170, row - 2)
            ratios = " / ".join(f"{tw.cvd_safety_ratio(table, k):.2f}"
                                for k in ("protanopia", "deuteranopia", "tritanopia"))
            s.add_text(290, y + 7, ratios, 6.5, TEXT)
            s.add_text(400, y + 7, f"{tw.perceptual_uniformity(table):.3f}", 6.5, TEXT)
            y += row
    return s


MATH_FORMULAS = [
    ("quadratic formula", r"$x = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a}$"),
    ("sum with limits", r"$\displaystyle\sum_{k=1}^{n} k^2 = \frac{n(n+1)(2n+1)}{6}$"),
    ("integral", r"$\displaystyle\int_{-\infty}^{\infty} e^{-x^2}\,dx = \sqrt{\pi}$"),
    ("matrix", r"$A = \begin{pmatrix} a_{11} & a_{12} \\ a_{21} & a_{22} \end{pmatrix}$"),
    ("cases", r"$|x| = \begin{cases} x & x \geq 0 \\ -x & x < 0 \end{cases}$"),
    ("Greek", r"$\alpha\beta\gamma\delta\epsilon\;\Gamma\Delta\Theta\Lambda\Sigma\Phi\Psi\Omega$"),
    ("alphabets", r"$\mathbb{R}\,\mathbb{C}\;\mathcal{L}\,\mathcal{H}\;\mathfrak{g}\;"
                  r"\mathbf{v}\;\mathsf{T}\;\mathtt{x}\;\mathrm{d}x$"),
    ("colour", r"$\textcolor{#d62728}{\nabla \cdot \mathbf{E}} = "
               r"\colorbox{#ffe8a0}{\frac{\rho}{\varepsilon_0}}$"),
    ("accents", r"$\hat{x}\;\bar{y}\;\vec{v}\;\dot{q}\;\ddot{q}\;\tilde{n}\;\overline{AB}$"),
    ("tall delimiters", r"$\left( \frac{\frac{a}{b} + \frac{c}{d}}{\sqrt[3]{x^2 + 1}} "
                        r"\right] \left\langle \psi \mid \phi \right\rangle$"),
    ("nested delimiters", r"$\left( \left[ \left\{ \frac{a}{b} \right\} \right] \right)\;"
                          r"\left| \frac{\psi}{2} \right| \left\lfloor x \right\rfloor$"),
]


MATH_COMMANDS = [
    ("scripts, primes", r"$T_\mathrm{eff},\; x_\text{max},\; f'(x),\; f''(x),\; y'^2_1$"),
    ("delimiter names", r"$\left\lvert x \right\rvert\, \left\| v \right\|\, "
                        r"\left< \psi \middle| \phi \right>\, \left\lgroup a \right\rgroup$"),
    ("fixed sizes", r"$\Bigg( \bigg[ \Big\{ \big\langle x \big\rangle \Big\} \bigg] \Bigg)$"),
    ("font switches", r"${\rm sin}\,x + {\bf v} + {\cal L} + \mathregular{CO_2} + \boldsymbol{\alpha}$"),
    ("text faces", r"$\textrm{rate}\;\textit{slope}\;\textbf{max}\;\mbox{box}$"),
    ("stacks", r"$\overset{!}{=}\;\stackrel{\mathrm{def}}{=}\;\underset{x\to 0}{\lim}\;"
               r"\sum_{\substack{i<m\\j<n}} a_{ij}$"),
    ("braces, arrows", r"$\overbrace{a+b}^{2}\;\underbrace{c+d}_{2}\;\overrightarrow{AB}\;"
                       r"A \xrightarrow[g]{f} B$"),
    ("frames, rules", r"$\boxed{E = mc^2}\;\underline{xyz}\;\mathring{A}\;\dddot{x}$"),
    ("fraction styles", r"$\dfrac{a}{b} + \tfrac{a}{b} + {n \choose k} + \genfrac{[}{]}{0pt}{}{n}{k} + "
                        r"\cfrac{1}{1+\cfrac{1}{x}}$"),
    ("phantoms, spaces", r"$a\phantom{b}c \quad x\rlap{/}y \quad a\hspace{1em}b\mkern18mu c\enspace d$"),
    ("operators", r"$\operatorname*{arg\,max}_\theta L \quad a \equiv b \pmod{n} \quad a \bmod b$"),
    ("negation", r"$x \not= y \quad a \not\in B \quad p \iff q \implies r$"),
    ("symbols", r"$\AA\;\S\;\dag\;\imath\;\jmath\;\varkappa\;\gimel\;\Cap\;\Cup\;\dotplus\;"
                r"\intercal\;\phi\;\varphi$"),
    ("relations", r"$\leqslant \geqslant \lesssim \gtrsim \triangleq \doteqdot \longmapsto "
                  r"\Longleftrightarrow \rightleftharpoons$"),
    ("integrals, dots", r"$\oiint_S \quad \idotsint_V \quad a_1,\dotsc,a_n \quad a_1+\dotsb+a_n$"),
    ("atom classes", r"$a \mathbin{\star} b \mathrel{\sim} c \quad \displaystyle\mathop{\mathrm{Res}}_{z=0} f"
                     r" \quad \Bbb{R} \frak{g}$"),
]


def formula_page(formulas: list[tuple[str, str]], title: str, width: float = 560.0,
                 label_w: float = 110.0, row: float = 46.0) -> tw.Scene:
    """Formulas laid out with the MATH table: the same markup under the two
    math font sets, "sans" (body-face letters, Fira Math) and "stix"."""
    col_w = (width - label_w - 10) / 2
    s = tw.Scene(width, 60 + row * len(formulas))
    s.add_text(width / 2 - s.measure_text(title, 12.0, "body-bold") / 2, 22, title, 12.0,
               TEXT, font="body-bold")
    before = tw.get_mathtext_fontset()
    fontsets: list[Literal["sans", "stix"]] = ["sans", "stix"]
    for col, fontset in enumerate(fontsets):
        tw.set_mathtext_fontset(fontset)
        x = label_w + col * col_w
        s.add_text(x, 44, f'"{fontset}"', 9.0, (110, 110, 110, 255), font="body-italic")
        for i, (name, formula) in enumerate(formulas):
            w, a, d = s.measure_math(formula, 11.0)
            base = 60 + row * i + (row - a - d) / 2 + a
            if col == 0:
                s.add_text(12, base, name, 8.0, (110, 110, 110, 255))
            s.add_math(x, base, formula, 11.0, TEXT)
    tw.set_mathtext_fontset(before)
    for i in range(1, len(formulas)):
        y = 60 + row * i
        s.add_path([(12, y), (width - 12, y)], stroke_color=(225, 225, 225, 255), stroke_width=0.5)
    return s


def math_page() -> tw.Scene:
    return formula_page(MATH_FORMULAS, "Math typesetting under both font sets")


def math_commands_page() -> tw.Scene:
    """The TeX commands beyond the basics: script arguments, primes, named
    and fixed-size delimiters, font switches, stacks, braces, extensible
    arrows, fraction styles, spaces, operators, negation and symbols."""
    return formula_page(MATH_COMMANDS, "TeX commands under both font sets", width=820.0,
                        label_w=100.0, row=50.0)


# (file name, builder, PNG options): every figure is written in every output
# format, from the same scene.
FIGURES: list[tuple[str, Callable[[], tw.Scene], dict[str, Any]]] = [
    ("line_plot", line_plot, {}),
    ("groups", alpha_and_clips, {}),
    ("bars", bars, {"transparent": True}),
    ("random_walks", dense, {}),
    ("heatmap", heatmap, {}),
    ("grid_page", grid_page, {}),
    ("photo", photo, {}),
    ("log_line", log_line, {}),
    ("scatter", scatter, {}),
    ("typography", typography, {}),
    ("colour_science", colour_science, {}),
    ("palettes", palettes, {}),
    ("data_binning", data_binning, {}),
    ("data_density_contours", data_density_contours, {}),
    ("wireframe_3d", wireframe_3d, {}),
    ("colormaps", colormaps, {"dpi": 150.0}),
    ("math", math_page, {}),
    ("math_commands", math_commands_page, {}),
]


def written(path: Path) -> None:
    """Names each file as it is written: the gallery takes a while."""
    print(f"  {path.name}", flush=True)


def write_figure(folder: Path, name: str, scene: tw.Scene, png_options: dict[str, Any]) -> None:
    options = {"dpi": DPI, **png_options}
    (folder / f"{name}.png").write_bytes(scene.to_png(**options))
    written(folder / f"{name}.png")
    title = name.replace("_", " ")
    (folder / f"{name}.svg").write_text(
        scene.to_svg(dpi=options["dpi"], subset_fonts=True, title=title,
                     alt=f"gallery figure: {title}"),
        encoding="utf-8")
    written(folder / f"{name}.svg")
    (folder / f"{name}.pdf").write_bytes(scene.to_pdf(
        tagged=True, title=title, alt=f"gallery figure: {title}", dpi=options["dpi"]))
    written(folder / f"{name}.pdf")


def wave_frames(n: int = 48) -> list[tw.Scene]:
    """The scenes of a travelling wave with a marker riding it and a title
    that counts the frames: one Scene per frame, the axes placed and ticked
    once and redrawn in every frame."""
    size = (360.0, 240.0)
    x = np.linspace(0, 4 * math.pi, 600)
    scenes = []
    for k in range(n):
        s = tw.Scene(*size)
        phase = 2 * math.pi * k / n
        ax = single_axes(s, size, (0, 4 * math.pi), (-1.5, 1.5), True, True, True)
        ax.frame(xlabel="x", ylabel="amplitude",
                 title=f"travelling wave, frame {k + 1} of {n}, phase {phase:.2f}")
        y = np.sin(x - phase) * np.exp(-x / 12)
        ax.clipped()
        s.add_band_xform(x, y - 0.15, y + 0.15, ax.ax, ax.bx, ax.ay, ax.by, (31, 119, 180, 60))
        s.add_line_xform(x, y, ax.ax, ax.bx, ax.ay, ax.by, BLUE, 1.8)
        mx = (4 * math.pi) * k / n
        s.add_markers_xform([mx], [math.sin(mx - phase) * math.exp(-mx / 12)], ax.ax, ax.bx,
                            ax.ay, ax.by, "o", 9.0, RED, edge_color=GREY, edge_width=0.8)
        s.end_group()
        ax.finish()
        scenes.append(s)
    return scenes


def animations(folder: Path) -> None:
    """The same frames as an animated GIF (256 colours per frame) and as an
    animated PNG (full colour), both looping at 25 frames per second."""
    scenes = wave_frames()
    (folder / "wave.gif").write_bytes(tw.scenes_to_gif(scenes, 150 / 72, 4))
    written(folder / "wave.gif")
    (folder / "wave_apng.png").write_bytes(tw.scenes_to_apng(scenes, 150.0, 1, 25))
    written(folder / "wave_apng.png")


def pdf_preview(pdf: Path) -> Path | None:
    """Renders the first page of `pdf` with poppler next to it as
    NAME_pdf.png; returns the picture's path, None without poppler."""
    tool = shutil.which("pdftocairo")
    if tool is None:
        return None
    target = pdf.with_name(pdf.stem + "_pdf")  # pdftocairo adds ".png"
    subprocess.run([tool, "-png", "-singlefile", "-r", "100", str(pdf.resolve()),
                    str(target.resolve())], check=True, capture_output=True, timeout=600)
    return target.with_suffix(".png")


def first_sentence(fn: Callable[..., Any]) -> str:
    doc = " ".join((fn.__doc__ or "").split())
    return doc.split(". ")[0].rstrip(".") + "." if doc else ""


def kib(path: Path) -> str:
    return f"{path.stat().st_size / 1024:,.0f} KiB"


def write_index(folder: Path, previews: dict[str, Path]) -> None:
    """index.html: one section per figure with its PNG, SVG and PDF side by
    side, then the animations."""
    e = html.escape
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>tarnwick core gallery</title>",
             "<style>body{font-family:sans-serif;margin:16px 24px;background:#f3f3f3;color:#222}"
             "section{background:#fff;margin:0 0 18px;padding:6px 14px 12px;border-radius:4px}"
             ".row{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:12px}"
             "figure{margin:0}img{width:100%;height:auto;border:1px solid #ddd;background:#fff}"
             "figcaption{font-size:13px;color:#555;margin-top:2px}h2{margin:8px 0 2px}"
             "p{margin:2px 0 8px}</style></head><body>",
             "<h1>tarnwick core gallery</h1>",
             "<p>Every figure is drawn once by the module and written as PNG, SVG and PDF from "
             "the same scene. The PDF column shows each file as poppler renders it.</p>"]
    for name, build, _options in FIGURES:
        title = name.replace("_", " ")
        png, svg, pdf = (folder / f"{name}.{ext}" for ext in ("png", "svg", "pdf"))
        preview = previews.get(name)
        pdf_picture = (f'<a href="{e(pdf.name)}"><img src="{e(preview.name)}" '
                       f'alt="{e(title)}, PDF rendered by poppler"></a>' if preview else
                       f'<a href="{e(pdf.name)}">{e(pdf.name)}</a>')
        parts.append(
            f'<section id="{e(name)}"><h2>{e(title)}</h2><p>{e(first_sentence(build))}</p>'
            '<div class="row">'
            f'<figure><a href="{e(png.name)}"><img src="{e(png.name)}" alt="{e(title)}, PNG">'
            f"</a><figcaption>PNG, {kib(png)}</figcaption></figure>"
            f'<figure><a href="{e(svg.name)}"><img src="{e(svg.name)}" alt="{e(title)}, SVG">'
            f"</a><figcaption>SVG, {kib(svg)}</figcaption></figure>"
            f"<figure>{pdf_picture}<figcaption>PDF, {kib(pdf)}: "
            f'<a href="{e(pdf.name)}">open the file</a></figcaption></figure>'
            "</div></section>")
    parts.append('<section id="animations"><h2>animations</h2>'
                 f"<p>{e(first_sentence(animations))}</p><div class=\"row\">")
    for file, label in (("wave.gif", "animated GIF"), ("wave_apng.png", "animated PNG")):
        parts.append(f'<figure><img src="{file}" alt="travelling wave, {label}">'
                     f"<figcaption>{label}, {kib(folder / file)}</figcaption></figure>")
    parts.append("</div></section></body></html>")
    (folder / "index.html").write_text("\n".join(parts) + "\n", encoding="utf-8")
    written(folder / "index.html")


def main() -> None:
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "gallery-out"
    folder.mkdir(parents=True, exist_ok=True)
    print(f"writing the gallery to {folder.resolve()}:", flush=True)
    for name, build, png_options in FIGURES:
        write_figure(folder, name, build(), png_options)
    animations(folder)
    # The PDFs as poppler draws them, two at a time.
    names = [name for name, _, _ in FIGURES]
    previews = {}
    with ThreadPoolExecutor(2) as pool:
        for name, preview in zip(names, pool.map(lambda n: pdf_preview(folder / f"{n}.pdf"),
                                                 names)):
            if preview is not None:
                written(preview)
                previews[name] = preview
    write_index(folder, previews)
    print(f"done: {len(FIGURES)} figures in PNG, SVG and PDF, and two animations; open "
          f"{(folder / 'index.html').resolve()}")


if __name__ == "__main__":
    main()
