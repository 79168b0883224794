"""Fonts and text against matplotlib (Agg), measured in one run.

1. First-use font resolution in a fresh process: resolving the body font
   (database scan included) against matplotlib.font_manager building its font
   list (FontManager()) in a fresh process. Both read the host's fonts; ours
   goes through fontconfig and its cache, matplotlib reads every font file.
2. 10^4 measure_text calls over typical tick labels against
   Text.get_window_extent with the Agg renderer for the same strings.
3. A figure with 200 text labels to PNG, scene building included, against
   matplotlib drawing the same labels and saving a PNG (needs Scene.to_png).

Prints times and ratios (peer time / our time; above 1 means we are faster).
"""

import io
import statistics
import subprocess
import sys
import time

import matplotlib

matplotlib.use("Agg")

import _tarnwick_core as tw  # noqa: E402
from table import record  # noqa: E402

OURS_FIRST_USE = """
import time, _tarnwick_core as tw
t = time.perf_counter(); tw.resolved_font_name(); tw.Scene(1, 1).measure_text("0.5", 10.0)
print(time.perf_counter() - t)
"""
MPL_FIRST_USE = """
import time, matplotlib.font_manager as fm
t = time.perf_counter(); fm.FontManager()
print(time.perf_counter() - t)
"""


def fresh_process_time(code, runs=5):
    times = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True)
        times.append(float(out.stdout.strip().splitlines()[-1]))
    return statistics.median(times)


def tick_labels():
    labels = []
    for step in (0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 100, 1000):
        labels += [f"{k * step:g}" for k in range(-5, 15)]
    labels += ["\u22121.5", "1e-05", "2024-01-01", "Jan", "Feb", "10\u00b3", "50%"]
    return labels


def bench_measure(n=10_000):
    labels = tick_labels()
    calls = [labels[i % len(labels)] for i in range(n)]
    scene = tw.Scene(100, 100)

    def ours():
        m = scene.measure_text
        for s in calls:
            m(s, 10.0)

    import matplotlib.pyplot as plt
    from matplotlib.text import Text

    fig = plt.figure(dpi=100)
    renderer = fig.canvas.get_renderer()
    text = Text(0, 0, "", fontsize=10.0, figure=fig)

    def mpl():
        for s in calls:
            text.set_text(s)
            text.get_window_extent(renderer)

    ours()
    mpl()  # warm both (faces loaded, metric caches filled)
    t_ours = min(timed(ours) for _ in range(5))
    t_mpl = min(timed(mpl) for _ in range(3))
    plt.close(fig)
    return t_ours, t_mpl


def label_positions(n=200):
    return [(20 + (i % 10) * 44.0, 20 + (i // 10) * 16.5, f"label {i}: {i * 0.37:.2f}")
            for i in range(n)]


def bench_png():
    if not hasattr(tw.Scene, "to_png"):
        return None
    import matplotlib.pyplot as plt

    w, h, dpi = 460.8, 345.6, 200.0
    pos = label_positions()

    def ours():
        s = tw.Scene(w, h)
        for x, y, t in pos:
            s.add_text(x, y, t, 9.0)
        return s.to_png(dpi=dpi)

    def mpl():
        fig = plt.figure(figsize=(w / 72, h / 72), dpi=dpi)
        for x, y, t in pos:
            fig.text(x / w, 1 - y / h, t, fontsize=9.0)
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=dpi)
        plt.close(fig)
        return buf.getvalue()

    ours()
    mpl()
    return min(timed(ours) for _ in range(5)), min(timed(mpl) for _ in range(3))


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def report(name, ours, peer):
    print(f"{name}: ours {ours * 1e3:.2f} ms, matplotlib {peer * 1e3:.2f} ms, "
          f"ratio {peer / ours:.1f}x")
    record(name, ours, peer, peer_name="matplotlib")


def main():
    report("first-use font resolution (fresh process)", fresh_process_time(OURS_FIRST_USE),
           fresh_process_time(MPL_FIRST_USE))
    report("10^4 measure_text of tick labels", *bench_measure())
    png = bench_png()
    if png is None:
        print("200 labels to PNG: skipped (Scene.to_png not available)")
    else:
        report("200 labels to PNG", *png)


if __name__ == "__main__":
    main()
