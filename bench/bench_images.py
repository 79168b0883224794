"""Images: a colormapped field drawn to PNG against matplotlib imshow + savefig,
and box downsampling of an RGBA image against Pillow, on one core and on two.

Each section runs in a child process pinned to the given cores, so "one core"
means the work pool and the peer share a single processor.

Goals: the figure at least 5x faster than matplotlib; the resampling within
1.5x of Pillow's box resize on one core and faster than it on two."""

import io
import os
import subprocess
import sys

import numpy as np
from table import record
from timing import best


def viridis_lut():
    from matplotlib import colormaps

    rgba = (colormaps["viridis"](np.linspace(0, 1, 256)) * 255 + 0.5).astype(np.uint8)
    return rgba.tobytes()


def figure_section():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import _tarnwick_core as tw

    n = 2000
    yy, xx = np.mgrid[0:n, 0:n] / n
    smooth = np.sin(9 * xx) * np.cos(7 * yy) + np.exp(-((xx - 0.3) ** 2 + (yy - 0.6) ** 2) * 20)
    noisy = smooth + 0.3 * np.random.default_rng(0).normal(size=(n, n))
    for name, field in [("smooth", smooth), ("noisy", noisy)]:
        figure_case(name, field, n, plt, tw)


def figure_case(name, field, n, plt, tw):
    flat = np.ascontiguousarray(field.ravel())
    lut = viridis_lut()
    vmin, vmax = float(field.min()), float(field.max())
    width, height, dpi = 6.4 * 72, 4.8 * 72, 200.0

    # matplotlib's default axes for a square image: the box is shrunk to keep
    # the aspect; place ours on the same rectangle.
    fig = plt.figure(figsize=(6.4, 4.8), dpi=dpi)
    ax = fig.add_subplot()
    ax.imshow(field, cmap="viridis")
    fig.canvas.draw()
    bb = ax.get_position()
    plt.close(fig)
    x0, x1 = bb.x0 * width, bb.x1 * width
    y0, y1 = (1 - bb.y1) * height, (1 - bb.y0) * height

    def ours():
        s = tw.Scene(width, height)
        s.add_colormapped_image(flat, n, n, vmin, vmax, lut, True, x0, y0, x1 - x0, y1 - y0)
        s.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], stroke_color=(0, 0, 0, 255),
                   stroke_width=0.8, close=True)
        return s.to_png(dpi=dpi)

    def theirs():
        f = plt.figure(figsize=(6.4, 4.8), dpi=dpi)
        a = f.add_subplot()
        a.imshow(field, cmap="viridis")
        buf = io.BytesIO()
        f.savefig(buf, format="png", dpi=dpi)
        plt.close(f)
        return buf.getvalue()

    png = ours()
    t_ours = best(ours)
    t_mpl = best(theirs, repeat=3)
    print(f"  2000x2000 {name} colormapped field, 6.4x4.8 in at 200 dpi to PNG "
          f"({len(png)} bytes): "
          f"ours {t_ours * 1e3:.1f} ms, matplotlib imshow+savefig {t_mpl * 1e3:.1f} ms "
          f"-> {t_mpl / t_ours:.1f}x faster (goal 5x)")
    record(f"2000x2000 {name} colormapped field to PNG", t_ours, t_mpl,
           peer_name="matplotlib imshow+savefig", goal=5)


def resample_section():
    from PIL import Image

    import _tarnwick_probe as probe

    rng = np.random.default_rng(1)
    # Photo-like: smooth colour with noise and a varying alpha.
    yy, xx = np.mgrid[0:4000, 0:4000] / 4000
    base = np.stack([xx, yy, 1 - xx * yy, 0.5 + 0.5 * np.sin(6 * xx)], axis=-1) * 230
    rgba = np.clip(base + rng.normal(0, 12, base.shape), 0, 255).astype(np.uint8)
    raw = rgba.tobytes()
    im = Image.frombytes("RGBA", (4000, 4000), raw)

    out = probe.resample(raw, 4000, 4000, 1000, 1000)
    ref = np.asarray(im.resize((1000, 1000), Image.BOX), dtype=np.int16)
    ours_arr = np.frombuffer(out, np.uint8).reshape(1000, 1000, 4).astype(np.int16)
    # Compared where the averaged alpha is not tiny: Pillow premultiplies in
    # 8 bits, so its colours of nearly transparent pixels are coarse.
    solid = ref[..., 3] >= 64
    diff = int(np.abs(ours_arr - ref)[solid].max())

    t_ours = best(lambda: probe.resample(raw, 4000, 4000, 1000, 1000))
    t_box = best(lambda: im.resize((1000, 1000), Image.BOX))
    t_reduce = best(lambda: im.reduce(4))
    print(f"  4000x4000 RGBA -> 1000x1000 box: ours {t_ours * 1e3:.1f} ms, "
          f"Pillow resize(BOX) {t_box * 1e3:.1f} ms, Pillow reduce(4) {t_reduce * 1e3:.1f} ms "
          f"-> Pillow BOX / ours {t_box / t_ours:.2f}, reduce / ours {t_reduce / t_ours:.2f} "
          f"(max channel difference to Pillow BOX where alpha >= 64: {diff})")
    record("resample 4000x4000 RGBA to 1000x1000 (box)", t_ours, t_box,
           peer_name="Pillow resize(BOX)")


def child(section, cores):
    os.sched_setaffinity(0, cores)
    {"figure": figure_section, "resample": resample_section}[section]()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], {int(c) for c in sys.argv[3].split(",")})
        return
    available = sorted(os.sched_getaffinity(0))
    runs = [("figure", available[:2]), ("resample", available[:1]), ("resample", available[:2])]
    for section, cores in runs:
        print(f"{section} on {len(cores)} core(s):", flush=True)
        subprocess.run([sys.executable, __file__, "--child", section,
                        ",".join(map(str, cores))], check=True)


if __name__ == "__main__":
    main()
