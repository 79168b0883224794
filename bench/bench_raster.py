"""Raster output against matplotlib (Agg) and skia-python, measured in one run.

(a) A 6.4 x 4.8 in figure at 200 dpi (1280 x 960 px) holding a 10^5-segment
    data line (1 pt wide) and 50 semi-transparent filled polygons:
    Scene.to_png against matplotlib drawing the same paths and saving a PNG
    to memory, and against skia-python drawing the same paths anti-aliased
    and encoding a PNG. Our time is split into raster and encode by the
    native program bench/raster_bench.cpp on the same scene.
(b) A 1-pt stroke through 10^5 uniformly random points across the same page:
    our render time and peak memory against skia-python stroking the same
    path (in a child process with a time limit: Skia's scan converter is
    slow on this input, so a timeout gives a lower bound of its time).

Ratios are peer time / our time: above 1 means we are faster.

    .venv/bin/python bench/bench_raster.py [--binary PATH] [--skia-timeout S]
"""

import argparse
import io
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

# numpy's BLAS threads would spin on the cores the renderers use.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from table import record  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
W_PT, H_PT, DPI = 460.8, 345.6, 200.0
SCALE = DPI / 72.0


def build_binary():
    made = ROOT / "build" / "native" / "raster_bench"
    if made.exists():
        return made
    build = ROOT / "build" / "bench"
    cmake = [sys.executable, "-m", "cmake"]
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(
            cmake + ["-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DTARNWICK_BUILD_BENCH=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"],
            check=True, stdout=subprocess.DEVNULL)
    subprocess.run(cmake + ["--build", str(build), "--target", "raster_bench", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)
    return build / "raster_bench"


def median_seconds(fn, repeat=5):
    fn()  # warm-up
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


# ------------------------------------------------------------- content

def figure_paths():
    """[(kind, rgba, width, points)] with kind "stroke" or "fill", in paint order."""
    rng = np.random.default_rng(42)
    paths = []
    for _ in range(50):
        cx, cy = rng.uniform(30, W_PT - 30), rng.uniform(30, H_PT - 30)
        k = int(rng.integers(3, 9))
        ang = np.sort(rng.uniform(0, 2 * np.pi, k))
        r = rng.uniform(10, 60, k)
        pts = np.column_stack([cx + r * np.cos(ang), cy + r * np.sin(ang)])
        rgba = (*map(int, rng.integers(0, 256, 3)), 150)
        paths.append(("fill", rgba, 0.0, pts))
    n = 100_000
    x = np.linspace(30, W_PT - 30, n + 1)
    walk = np.cumsum(rng.normal(0, 1, n + 1))
    walk = (walk - walk.min()) / (walk.max() - walk.min())
    y = 30 + walk * (H_PT - 60)
    paths.append(("stroke", (31, 119, 180, 255), 1.0, np.column_stack([x, y])))
    return paths


def dense_paths():
    rng = np.random.default_rng(7)
    n = 100_000
    pts = np.column_stack([rng.uniform(0, W_PT, n + 1), rng.uniform(0, H_PT, n + 1)])
    return [("stroke", (0, 0, 0, 255), 1.0, pts)]


def write_scene(paths, file, data_line=False):
    with open(file, "wb") as f:
        f.write(struct.pack("<dddI", W_PT, H_PT, DPI, len(paths)))
        for kind, rgba, width, pts in paths:
            code = (2 if data_line else 0) if kind == "stroke" else 1
            f.write(struct.pack("<B4BdI", code, *rgba, width, len(pts)))
            f.write(np.ascontiguousarray(pts, dtype="<f8").tobytes())


# ------------------------------------------------------------- renderers

def ours_scene(paths, data_line=False):
    """The paths as they are (add_path), or with the strokes given as data
    lines (add_line_xform, which thins out points that do not change the
    drawn line, as matplotlib's plot does by default)."""
    import _tarnwick_core as tw

    s = tw.Scene(W_PT, H_PT)
    for kind, rgba, width, pts in paths:
        if kind == "stroke" and data_line:
            s.add_line_xform(np.ascontiguousarray(pts[:, 0]), np.ascontiguousarray(pts[:, 1]),
                             1.0, 0.0, 1.0, 0.0, rgba, width, cap="butt")
        elif kind == "stroke":
            s.add_path(list(map(tuple, pts.tolist())), stroke_color=rgba, stroke_width=width)
        else:
            s.add_path(list(map(tuple, pts.tolist())), fill_color=rgba, close=True)
    return s


def matplotlib_png(paths):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from matplotlib.patches import Polygon

    fig = Figure(figsize=(W_PT / 72, H_PT / 72), dpi=DPI)
    FigureCanvasAgg(fig)
    ax = fig.add_axes([0, 0, 1, 1])
    ax.set_axis_off()
    ax.set_xlim(0, W_PT)
    ax.set_ylim(H_PT, 0)
    for kind, rgba, width, pts in paths:
        c = tuple(v / 255 for v in rgba)
        if kind == "stroke":
            ax.plot(pts[:, 0], pts[:, 1], color=c, linewidth=width, solid_joinstyle="round",
                    solid_capstyle="butt")
        else:
            ax.add_patch(Polygon(pts, closed=True, facecolor=c, edgecolor="none"))

    def run():
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=DPI)
        return buf

    return run


def skia_parts(paths):
    import skia

    w, h = round(W_PT * SCALE), round(H_PT * SCALE)
    built = []
    for kind, rgba, width, pts in paths:
        p = skia.Path()
        p.moveTo(*pts[0])
        for x, y in pts[1:]:
            p.lineTo(x, y)
        paint = skia.Paint(AntiAlias=True, Color=skia.Color(rgba[0], rgba[1], rgba[2], rgba[3]))
        if kind == "stroke":
            paint.setStyle(skia.Paint.kStroke_Style)
            paint.setStrokeWidth(width)
            paint.setStrokeJoin(skia.Paint.kRound_Join)
        else:
            p.close()
        built.append((p, paint))
    surface = skia.Surface(w, h)

    def raster():
        c = surface.getCanvas()
        c.clear(skia.ColorWHITE)
        c.save()
        c.scale(SCALE, SCALE)
        for p, paint in built:
            c.drawPath(p, paint)
        c.restore()
        surface.flushAndSubmit()
        return surface.makeImageSnapshot()

    def encode(image):
        return image.encodeToData()

    return raster, encode


# Peak memory of the render alone: the peak resident size is reset (Linux
# clear_refs) once the input is built, then read back after the render.
PEAK = textwrap.dedent("""
    import gc
    def rss(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    def reset_peak():
        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return rss("VmRSS:")
""")

SKIA_DENSE = PEAK + textwrap.dedent("""
    import sys, time, numpy as np, skia
    pts = np.load(sys.argv[1])
    s = float(sys.argv[2])
    p = skia.Path(); p.moveTo(*pts[0])
    for x, y in pts[1:]: p.lineTo(x, y)
    paint = skia.Paint(AntiAlias=True, Color=skia.ColorBLACK, Style=skia.Paint.kStroke_Style,
                       StrokeWidth=1.0)
    paint.setStrokeJoin(skia.Paint.kRound_Join)
    surf = skia.Surface(int(sys.argv[3]), int(sys.argv[4]))
    before = reset_peak()
    t = time.perf_counter()
    c = surf.getCanvas(); c.clear(skia.ColorWHITE); c.scale(s, s); c.drawPath(p, paint)
    surf.flushAndSubmit(); surf.makeImageSnapshot()
    print(time.perf_counter() - t, before, rss("VmHWM:"))
""")

OURS_DENSE = PEAK + textwrap.dedent("""
    import sys, time, numpy as np, _tarnwick_core as tw
    pts = np.load(sys.argv[1])
    s = tw.Scene(float(sys.argv[2]), float(sys.argv[3]))
    s.add_path(list(map(tuple, pts.tolist())), stroke_color=(0, 0, 0, 255), stroke_width=1.0)
    del pts
    before = reset_peak()
    t = time.perf_counter(); s.to_png(dpi=float(sys.argv[4]))
    print(time.perf_counter() - t, before, rss("VmHWM:"))
""")


def child(code, args, timeout):
    try:
        out = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                             text=True, check=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    secs, before, after = out.stdout.split()
    return float(secs), (int(after) - int(before)) / 1024, int(after) / 1024


# ------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", type=Path)
    ap.add_argument("--skia-timeout", type=float, default=120.0)
    args = ap.parse_args()
    binary = args.binary or build_binary()
    cores = os.cpu_count()

    # (a) the figure
    paths = figure_paths()
    scene = ours_scene(paths)
    ours = median_seconds(lambda: scene.to_png(dpi=DPI))
    lines = ours_scene(paths, data_line=True)
    ours_lines = median_seconds(lambda: lines.to_png(dpi=DPI))
    mpl = median_seconds(matplotlib_png(paths), repeat=3)
    sk_raster, sk_encode = skia_parts(paths)
    sk_r = median_seconds(sk_raster)
    image = sk_raster()
    sk_e = median_seconds(lambda: sk_encode(image))
    with tempfile.TemporaryDirectory() as tmp:
        f = Path(tmp) / "figure.bin"
        write_scene(paths, f)
        split = json.loads(subprocess.run([str(binary), str(f)], check=True,
                                          capture_output=True, text=True).stdout)
        write_scene(paths, f, data_line=True)
        split_lines = json.loads(subprocess.run([str(binary), str(f)], check=True,
                                                capture_output=True, text=True).stdout)
    print(f"(a) figure 1280 x 960 px: 10^5-segment line + 50 polygons, {cores} cores, "
          f"pool of {split['threads']} threads")
    print(f"  tarnwick to_png  {ours * 1e3:8.1f} ms  all segments drawn (add_path); native: raster"
          f" {split['render'] * 1e3:.1f} ms, encode {split['encode'] * 1e3:.1f} ms")
    print(f"  tarnwick to_png  {ours_lines * 1e3:8.1f} ms  line simplified (add_line_xform);"
          f" native: raster {split_lines['render'] * 1e3:.1f} ms,"
          f" encode {split_lines['encode'] * 1e3:.1f} ms")
    print(f"  matplotlib Agg   {mpl * 1e3:8.1f} ms  savefig PNG to memory")
    print(f"  skia-python      {(sk_r + sk_e) * 1e3:8.1f} ms  (raster {sk_r * 1e3:.1f} ms,"
          f" encode {sk_e * 1e3:.1f} ms)")
    print(f"  vs matplotlib: {mpl / ours:.2f}x all segments, {mpl / ours_lines:.2f}x simplified"
          " like matplotlib's plot (goal >= 5)")
    print(f"  vs skia total: {(sk_r + sk_e) / ours:.2f}x;"
          f" raster vs skia raster: {sk_r / split['render']:.2f}x (goal >= 1)")
    record("figure 1280x960 to PNG, 10^5 segments drawn", ours, mpl, peer_name="matplotlib Agg")
    record("figure 1280x960 to PNG, line simplified", ours_lines, mpl,
           peer_name="matplotlib Agg", goal=5)
    record("figure 1280x960 rasterizing alone", split["render"], sk_r, peer_name="skia-python",
           goal=1)

    # (b) the dense random stroke
    dense = dense_paths()
    pts = dense[0][3]
    w, h = round(W_PT * SCALE), round(H_PT * SCALE)
    with tempfile.TemporaryDirectory() as tmp:
        npy = Path(tmp) / "pts.npy"
        np.save(npy, pts)
        f = Path(tmp) / "dense.bin"
        write_scene(dense, f)
        ours_d = child(OURS_DENSE, [npy, W_PT, H_PT, DPI], timeout=600)
        split_d = json.loads(subprocess.run([str(binary), str(f), "--repeat", "3"], check=True,
                                            capture_output=True, text=True).stdout)
        sk_d = child(SKIA_DENSE, [npy, SCALE, w, h], timeout=args.skia_timeout)
    print("(b) dense stroke: 10^5 random segments, 1 pt, 1280 x 960 px")
    print(f"  tarnwick to_png  {ours_d[0]:8.2f} s  peak memory +{ours_d[1]:.0f} MB over the"
          f" built scene (native program: raster {split_d['render']:.2f} s,"
          f" encode {split_d['encode'] * 1e3:.0f} ms)")
    if sk_d is None:
        print(f"  skia-python      > {args.skia_timeout:.0f} s (stopped at the time limit)")
        print(f"  vs skia: > {args.skia_timeout / ours_d[0]:.1f}x (goal >= 0.5)")
        record("dense stroke, 10^5 random segments", ours_d[0], args.skia_timeout,
               peer_name="skia-python (stopped at its time limit)", goal=0.5)
    else:
        print(f"  skia-python      {sk_d[0]:8.2f} s  peak memory +{sk_d[1]:.0f} MB")
        print(f"  vs skia: {sk_d[0] / ours_d[0]:.2f}x (goal >= 0.5); memory goal < 1024 MB")
        record("dense stroke, 10^5 random segments", ours_d[0], sk_d[0], peer_name="skia-python",
               goal=0.5)


if __name__ == "__main__":
    main()
