"""PNG encoding alone: our encoder against Pillow's PNG encoder (default level)
on the same plot-like 1280 x 960 RGBA raster, time and size ratios.

The native side is bench/png_encode_bench.cpp (built by `make build` into
build/native, or here into build/bench); it draws the raster, dumps it for
Pillow, and times encode_png (median of 21) with the process-wide pool.

    .venv/bin/python bench/bench_png_encode.py [--binary PATH] [--raster FILE W H]
"""

import argparse
import io
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image
from table import record

ROOT = Path(__file__).resolve().parent.parent


def build_binary():
    made = ROOT / "build" / "native" / "png_encode_bench"
    if made.exists():
        return made
    build = ROOT / "build" / "bench"
    cmake = [sys.executable, "-m", "cmake"] if _has_module("cmake") else ["cmake"]
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(
            cmake + ["-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DTARNWICK_BUILD_BENCH=ON", f"-DPython_EXECUTABLE={sys.executable}"],
            check=True, stdout=subprocess.DEVNULL)
    subprocess.run(cmake + ["--build", str(build), "--target", "png_encode_bench", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)
    return build / "png_encode_bench"


def _has_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


def median_seconds(fn, repeat=21, clock=time.perf_counter):
    times = []
    for _ in range(repeat):
        t = clock()
        fn()
        times.append(clock() - t)
    times.sort()
    return times[len(times) // 2]


def figure_raster(path):
    """The raster to_png encodes for a 6.4 x 4.8 in figure at 200 dpi: axes
    frame and grid, 50 translucent filled polygons and a 10^5-segment data
    line. Returns (w, h), or None when the module has no to_png yet."""
    try:
        import numpy as np
        import _tarnwick_core as tw
    except ImportError:
        return None
    if not hasattr(tw.Scene, "to_png"):
        return None
    rng = np.random.default_rng(0)
    s = tw.Scene(460.8, 345.6)
    left, right, top, bottom = 57.6, 414.7, 41.5, 304.1
    for i in range(1, 10):
        x = left + (right - left) * i / 10
        y = top + (bottom - top) * i / 10
        s.add_path([(x, top), (x, bottom)], stroke_color=(176, 176, 176, 255), stroke_width=0.8)
        s.add_path([(left, y), (right, y)], stroke_color=(176, 176, 176, 255), stroke_width=0.8)
    palette = [(255, 127, 14, 128), (44, 160, 44, 128), (214, 39, 40, 128), (148, 103, 189, 128)]
    for i in range(50):
        cx, cy = rng.uniform(left, right), rng.uniform(top, bottom)
        r = rng.uniform(5, 25)
        k = int(rng.integers(3, 9))
        a = rng.uniform(0, 2 * np.pi) + np.arange(k) * 2 * np.pi / k
        s.add_path(list(zip((cx + r * np.cos(a)).tolist(), (cy + r * np.sin(a)).tolist())),
                   fill_color=palette[i % 4], close=True)
    n = 100_000
    xs = np.linspace(left, right, n + 1)
    ys = (top + bottom) / 2 + np.clip(np.cumsum(rng.normal(0, 0.5, n + 1)), -100, 100)
    s.add_path(list(zip(xs.tolist(), ys.tolist())), stroke_color=(31, 119, 180, 255),
               stroke_width=1.0)
    s.add_path([(left, top), (right, top), (right, bottom), (left, bottom)],
               stroke_color=(0, 0, 0, 255), stroke_width=0.8, close=True)
    with Image.open(io.BytesIO(s.to_png(dpi=200))) as im:
        im = im.convert("RGBA")
        Path(path).write_bytes(im.tobytes())
        return im.size


def measure(binary, tmp, raster):
    """Times our encoder (native program) and Pillow on one raster."""
    if raster:
        raw_path, w, h = raster
        cmd = [str(binary), "--in", str(raw_path), str(w), str(h)]
    else:
        raw_path = Path(tmp) / "plot.rgba"
        cmd = [str(binary), "--dump", str(raw_path)]
    png = Path(tmp) / "ours.png"
    ours = json.loads(subprocess.run(cmd + ["--png", str(png)], check=True,
                                     capture_output=True, text=True).stdout)
    w, h = ours["width"], ours["height"]
    raw = Path(raw_path).read_bytes()
    # A fast encoder of wrong pixels is worth nothing: Pillow reads ours back.
    with Image.open(png) as back:
        assert back.mode == "RGBA" and back.tobytes() == raw, "decoded pixels differ"

    im = Image.frombuffer("RGBA", (w, h), raw, "raw", "RGBA", 0, 1)
    out = io.BytesIO()

    def pillow():
        out.seek(0)
        out.truncate()
        im.save(out, "PNG")

    pillow()
    ours["pillow_seconds"] = median_seconds(pillow)
    ours["pillow_cpu_seconds"] = median_seconds(pillow, clock=time.thread_time)
    ours["pillow_bytes"] = len(out.getvalue())
    return ours


def report(title, r):
    print(f"{title}: {r['width']} x {r['height']} RGBA")
    print(f"  tarnwick {r['seconds'] * 1e3:7.1f} ms {r['bytes']:9d} bytes"
          f"  (filter {r['filter_seconds'] * 1e3:.1f} ms, deflate {r['deflate_seconds'] * 1e3:.1f} ms)")
    print(f"  Pillow   {r['pillow_seconds'] * 1e3:7.1f} ms {r['pillow_bytes']:9d} bytes")
    print(f"  CPU time: tarnwick {r['cpu_seconds'] * 1e3:.1f} ms (all threads),"
          f" Pillow {r['pillow_cpu_seconds'] * 1e3:.1f} ms")
    print(f"  speed: {r['pillow_seconds'] / r['seconds']:.2f}x Pillow (goal >= 4);"
          f" size: {r['bytes'] / r['pillow_bytes']:.3f} of Pillow (goal <= 1)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", type=Path)
    ap.add_argument("--raster", nargs=3, metavar=("FILE", "W", "H"),
                    help="encode this raw RGBA raster instead of the built-in ones")
    args = ap.parse_args()
    binary = args.binary or build_binary()

    results = []
    with tempfile.TemporaryDirectory() as tmp:
        if args.raster:
            raster = (Path(args.raster[0]), int(args.raster[1]), int(args.raster[2]))
            results.append(("given raster", measure(binary, tmp, raster)))
        else:
            fig = Path(tmp) / "figure.rgba"
            size = figure_raster(fig)
            if size:
                results.append(("to_png figure raster (10^5-segment line, 50 polygons)",
                                measure(binary, tmp, (fig, *size))))
            results.append(("synthetic plot raster", measure(binary, tmp, None)))

    threads = results[0][1]["threads"]
    print(f"PNG encode, {os.cpu_count()} cores, pool of {threads} threads (workers + caller),"
          f" load average {os.getloadavg()[0]:.1f} (other jobs slow the wall-clock ratios)")
    for title, r in results:
        report(title, r)
        record(f"PNG encode, {title}", r["seconds"], r["pillow_seconds"], peer_name="Pillow",
               goal=4)


if __name__ == "__main__":
    main()
