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


def median_seconds(fn, repeat=21):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    times.sort()
    return times[len(times) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", type=Path)
    ap.add_argument("--raster", nargs=3, metavar=("FILE", "W", "H"),
                    help="encode this raw RGBA raster instead of the synthetic plot")
    args = ap.parse_args()
    binary = args.binary or build_binary()

    with tempfile.TemporaryDirectory() as tmp:
        if args.raster:
            raw_path, w, h = Path(args.raster[0]), int(args.raster[1]), int(args.raster[2])
            cmd = [str(binary), "--in", str(raw_path), str(w), str(h)]
        else:
            raw_path = Path(tmp) / "plot.rgba"
            cmd = [str(binary), "--dump", str(raw_path)]
        png = Path(tmp) / "ours.png"
        ours = json.loads(subprocess.run(cmd + ["--png", str(png)], check=True,
                                         capture_output=True, text=True).stdout)
        w, h = ours["width"], ours["height"]
        raw = raw_path.read_bytes()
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
    pil_seconds = median_seconds(pillow)
    pil_bytes = len(out.getvalue())

    print(f"PNG encode, {w} x {h} RGBA, {os.cpu_count()} cores, pool of {ours['threads']} threads")
    print(f"  tarnwick {ours['seconds'] * 1e3:7.1f} ms {ours['bytes']:9d} bytes"
          f"  (filter {ours['filter_seconds'] * 1e3:.1f} ms, deflate {ours['deflate_seconds'] * 1e3:.1f} ms)")
    print(f"  Pillow   {pil_seconds * 1e3:7.1f} ms {pil_bytes:9d} bytes")
    print(f"  speed: {pil_seconds / ours['seconds']:.2f}x Pillow (goal >= 2)")
    print(f"  size:  {ours['bytes'] / pil_bytes:.3f} of Pillow (goal <= 1.05)")


if __name__ == "__main__":
    main()
