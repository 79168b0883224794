"""Animated GIF and APNG against matplotlib's FuncAnimation saved with its
Pillow writer, measured in one run.

A 60-frame line animation at 640 x 480 px: a travelling sine wave (800
points, 2 pt), a moving marker and a changing title. Ours: building the 60
scenes and one scenes_to_gif / scenes_to_apng call. Theirs: FuncAnimation
updating a line, a marker and the title, saved to a file with PillowWriter
(.gif and .png). Runs alternate between the two so that machine load hits
both alike.

Ratios are peer time / our time: above 1 means we are faster.

    .venv/bin/python bench/bench_animation.py [--rounds N]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import _tarnwick_core as tw  # noqa: E402
from table import record  # noqa: E402

FRAMES, W_PX, H_PX, DPI = 60, 640, 480, 100.0
W_PT, H_PT = W_PX * 72 / DPI, H_PX * 72 / DPI
X = np.linspace(0, 4 * np.pi, 800)


def our_scenes():
    scenes = []
    ax, bx = (W_PT - 60) / (4 * np.pi), 40.0
    ay, by = -(H_PT - 70) / 2.4, 30 + (H_PT - 70) / 2
    for k in range(FRAMES):
        s = tw.Scene(W_PT, H_PT)
        phase = 2 * np.pi * k / FRAMES
        s.add_path([(40, 30), (W_PT - 20, 30), (W_PT - 20, H_PT - 40), (40, H_PT - 40)],
                   stroke_color=(0, 0, 0, 255), stroke_width=0.8, close=True)
        s.add_line_xform(X, np.sin(X - phase), ax, bx, ay, by, (31, 119, 180, 255), 2.0)
        mx = (phase * 2) % (4 * np.pi)
        s.add_markers_xform([mx], [np.sin(mx - phase)], ax, bx, ay, by, "o", 10.0,
                            (214, 39, 40, 255))
        s.add_text(W_PT / 2 - 40, 20, f"phase {phase:.2f}", 12.0, (0, 0, 0, 255))
        scenes.append(s)
    return scenes


def ours(kind):
    scenes = our_scenes()
    if kind == "gif":
        return tw.scenes_to_gif(scenes, DPI / 72, 5)
    return tw.scenes_to_apng(scenes, DPI, 1, 20)


def theirs(kind, folder):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.animation import FuncAnimation, PillowWriter

    fig, ax = plt.subplots(figsize=(W_PX / DPI, H_PX / DPI), dpi=DPI)
    ax.set_xlim(0, 4 * np.pi)
    ax.set_ylim(-1.2, 1.2)
    (line,) = ax.plot(X, np.sin(X), lw=2.0)
    (marker,) = ax.plot([0], [0], "o", color="C3", ms=10)

    def update(k):
        phase = 2 * np.pi * k / FRAMES
        line.set_ydata(np.sin(X - phase))
        mx = (phase * 2) % (4 * np.pi)
        marker.set_data([mx], [np.sin(mx - phase)])
        ax.set_title(f"phase {phase:.2f}")
        return line, marker

    anim = FuncAnimation(fig, update, frames=FRAMES)
    path = Path(folder) / f"peer.{'gif' if kind == 'gif' else 'png'}"
    anim.save(path, writer=PillowWriter(fps=20), dpi=DPI)
    plt.close(fig)
    return path.stat().st_size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    print(f"{FRAMES} frames of {W_PX} x {H_PX} px, {args.rounds} interleaved rounds "
          f"(median); {os.cpu_count()} processors")
    with tempfile.TemporaryDirectory() as folder:
        for kind in ("gif", "apng"):
            mine, peer = [], []
            for _ in range(args.rounds):
                t = time.perf_counter()
                data = ours(kind)
                mine.append(time.perf_counter() - t)
                t = time.perf_counter()
                peer_size = theirs(kind, folder)
                peer.append(time.perf_counter() - t)
            m, p = statistics.median(mine), statistics.median(peer)
            print(f"{kind:5s} ours {m * 1000:8.1f} ms ({len(data) // 1024} KiB)   "
                  f"matplotlib+Pillow {p * 1000:8.1f} ms ({peer_size // 1024} KiB)   "
                  f"ratio {p / m:5.1f}x")
            record(f"{FRAMES}-frame {kind.upper()} animation", m, p,
                   peer_name="matplotlib+Pillow")
    return 0


if __name__ == "__main__":
    sys.exit(main())
