"""Scene.to_png: the raster renderer and the PNG file, checked with Pillow and numpy."""

import io
import math
import multiprocessing
import os
import resource
import struct
import subprocess
import sys
import threading
import time
import zlib

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from borrow_race import builders_during

RED = (255, 0, 0, 255)
BLACK = (0, 0, 0, 255)


def decode(png):
    im = Image.open(io.BytesIO(png))
    assert im.mode == "RGBA"
    return np.asarray(im)


def chunks(png):
    """(type, data) of every chunk, checking lengths and CRCs on the way."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    out, pos = [], 8
    while pos < len(png):
        (n,) = struct.unpack(">I", png[pos:pos + 4])
        kind, data = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", png[pos + 8 + n:pos + 12 + n])
        assert zlib.crc32(kind + data) == crc
        out.append((kind.decode(), data))
        pos += 12 + n
    assert pos == len(png)
    return out


def phys(png):
    (data,) = [d for k, d in chunks(png) if k == "pHYs"]
    return struct.unpack(">IIB", data)


def rect(scene, x, y, w, h, color):
    scene.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], fill_color=color, close=True)


# ---------------------------------------------------------------- sizes


@pytest.mark.parametrize(
    "size, dpi, pixels, ppm",
    [
        ((100, 50), 200.0, (278, 139), 7874),
        ((100, 50), 72.0, (100, 50), 2835),
        ((100, 50), 0.0, (100, 50), 2835),  # not positive: 72 dpi
        ((100, 50), -5.0, (100, 50), 2835),
        ((100, 50), math.nan, (100, 50), 2835),
        ((100, 50), math.inf, (100, 50), 2835),
        ((0, 0), 200.0, (1, 1), 7874),  # at least one pixel
        ((-10, math.nan), 200.0, (1, 1), 7874),
        ((10.3, 7.2), 72.0, (10, 7), 2835),
        ((0.5, 1.5), 72.0, (1, 2), 2835),  # half away from zero
    ],
)
def test_pixel_size_and_phys(size, dpi, pixels, ppm):
    png = tw.Scene(*size).to_png(dpi=dpi)
    names = [k for k, _ in chunks(png)]
    assert names == ["IHDR", "pHYs", "IDAT", "IEND"]
    px = decode(png)
    assert (px.shape[1], px.shape[0]) == pixels
    assert phys(png) == (ppm, ppm, 1)
    # An empty page is opaque white.
    assert (px == 255).all()


def test_defaults_and_signature():
    assert tw.Scene.to_png.__text_signature__ == "($self, dpi=200.0, transparent=False)"
    s = tw.Scene(100, 50)
    assert s.to_png() == s.to_png(200.0, False) == s.to_png(dpi=200, transparent=False)
    with pytest.raises(TypeError):
        s.to_png(transparent=1)
    with pytest.raises(TypeError):
        s.to_png(dpi="200")


def test_raster_too_large():
    s = tw.Scene(5000, 5000)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(ValueError) as e:
        s.to_png(dpi=720)  # scale 10
    assert str(e.value) == (
        "raster would be 50000 x 50000 px (10.0 GB, limit 4 GB); reduce the figure size or the dpi"
    )
    fig = tw.Scene(640, 480)
    rect(fig, 0, 0, 10, 10, RED)
    with pytest.raises(ValueError) as e:
        fig.to_png(dpi=1e9)
    w, h = round(640 * 1e9 / 72), round(480 * 1e9 / 72)
    w, h = min(w, 4294967295), min(h, 4294967295)
    assert str(e.value) == (
        f"raster would be {w} x {h} px ({(w * 4 + 1) * h / 1e9:.1f} GB, limit 4 GB); "
        "reduce the figure size or the dpi"
    )
    # Refused before anything was allocated.
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert after - before < 50_000  # KiB


# ------------------------------------------------------- pixels and alpha


def test_transparent_empty_scene():
    px = decode(tw.Scene(30, 20).to_png(transparent=True))
    assert px.shape == (56, 83, 4)
    assert (px == 0).all()


def test_half_transparent_is_written_straight():
    # (255, 0, 0, 128) is (128, 0, 0, 128) premultiplied and comes back as given.
    s = tw.Scene(20, 20)
    rect(s, 0, 0, 20, 20, (255, 0, 0, 128))
    rect(s, 5, 5, 10, 10, (10, 200, 30, 255))
    t = decode(s.to_png(dpi=72, transparent=True))
    assert tuple(t[0, 0]) == (255, 0, 0, 128)
    assert tuple(t[10, 10]) == (10, 200, 30, 255)
    # On white the same red is blended over the page.
    o = decode(s.to_png(dpi=72))
    assert tuple(o[0, 0]) == (255, 127, 127, 255)


def test_exact_pixels_of_a_large_picture():
    """Pixel-aligned opaque shapes have known pixels; the picture is larger
    than one 256 KiB compression piece and busy enough to use every filter."""
    rng = np.random.default_rng(0)
    w, h = 512, 400
    rows = rng.integers(0, 256, size=(h, 3))
    cols = rng.integers(0, 256, size=(w, 3))
    alpha = rng.integers(1, 256, size=h)
    expect = np.zeros((h, w, 4), np.uint8)
    s = tw.Scene(w, h)
    for y in range(h):
        c = (*map(int, rows[y]), 255)
        rect(s, 0, y, w, 1, c)
        expect[y, :] = c
    for x in range(0, w, 3):
        c = (*map(int, cols[x]), 255)
        rect(s, x, 0, 1, h, c)
        expect[:, x] = c
    assert (decode(s.to_png(dpi=72)) == expect).all()
    assert (decode(s.to_png(dpi=72, transparent=True)) == expect).all()
    # A transparent picture with every alpha: straight colours come back
    # exactly where they survive premultiplication.
    t = tw.Scene(w, h)
    for y in range(h):
        rect(t, 0, y, w, 1, (255, 255, 255, int(alpha[y])))
    px = decode(t.to_png(dpi=72, transparent=True))
    assert (px[:, :, 3] == alpha[:, None]).all()
    assert (px[:, :, :3] == 255).all()


def test_narrow_tall_picture_has_exact_pixels():
    """A picture two pixels wide and two million tall: each compression piece
    spans tens of thousands of rows, and stripes anywhere come back exactly
    (it once took seconds per million rows, waiting on its bands)."""
    w, h = 2, 2_000_000
    rng = np.random.default_rng(1)
    expect = np.full((h, w, 4), 255, np.uint8)
    s = tw.Scene(w, h)
    for y in sorted(rng.choice(h - 5000, size=40, replace=False)):
        c = (*map(int, rng.integers(0, 256, size=3)), 255)
        rect(s, 0, int(y), w, 3000, c)
        expect[y:y + 3000] = c
    assert (decode(s.to_png(dpi=72)) == expect).all()


def test_fill_rules_and_antialiasing():
    # A star: the centre is filled under non-zero, empty under even-odd.
    pts = [(50 + 40 * math.sin(i * 4 * math.pi / 5), 50 - 40 * math.cos(i * 4 * math.pi / 5))
           for i in range(5)]
    nz, eo = tw.Scene(100, 100), tw.Scene(100, 100)
    nz.add_path(pts, fill_color=BLACK, close=True)
    eo.add_path(pts, fill_color=BLACK, close=True, fill_rule="evenodd")
    a, b = decode(nz.to_png(dpi=72)), decode(eo.to_png(dpi=72))
    assert tuple(a[50, 50]) == (0, 0, 0, 255)
    assert tuple(b[50, 50]) == (255, 255, 255, 255)
    # Edges are anti-aliased: a half-covered column is mid grey.
    s = tw.Scene(10, 10)
    rect(s, 0, 0, 4.5, 10, BLACK)
    px = decode(s.to_png(dpi=72))
    assert px[5, 3, 0] == 0 and px[5, 5, 0] == 255
    assert 120 <= px[5, 4, 0] <= 135


# ---------------------------------------------------------------- groups


def test_group_opacity_composites_as_a_whole():
    s = tw.Scene(60, 40)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    rect(s, 0, 0, 40, 40, RED)
    rect(s, 20, 0, 40, 40, RED)  # overlaps the first on x 20..40
    s.end_group()
    px = decode(s.to_png(dpi=72))
    only_first, overlap, only_second = px[20, 10], px[20, 30], px[20, 50]
    assert tuple(overlap) == tuple(only_first) == tuple(only_second)
    assert overlap[0] == 255 and 126 <= overlap[1] <= 129 and overlap[3] == 255
    t = decode(s.to_png(dpi=72, transparent=True))
    assert tuple(t[20, 30]) == tuple(t[20, 10])
    assert t[20, 30, 0] == 255 and 126 <= t[20, 30, 3] <= 129


@pytest.mark.parametrize("opacity", [1.0, 2.0, math.nan])
def test_group_opacity_one_or_more_or_nan_is_opaque(opacity):
    s = tw.Scene(10, 10)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
    rect(s, 0, 0, 10, 10, RED)
    s.end_group()
    assert tuple(decode(s.to_png(dpi=72))[5, 5]) == RED


@pytest.mark.parametrize("opacity", [0.0, -1.0])
def test_group_opacity_zero_or_below_hides(opacity):
    s = tw.Scene(10, 10)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
    rect(s, 0, 0, 10, 10, RED)
    s.end_group()
    assert (decode(s.to_png(dpi=72)) == 255).all()


def painted(px):
    return px[:, :, 1] < 128  # red on white


def test_nested_clips_intersect_and_transforms_compose():
    s = tw.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 10, 0, clip=(0, 0, 50, 100))  # device x 10..60
    s.begin_group(1, 0, 0, 1, 0, 20, clip=(20, 0, 60, 30))  # device x 30..90, y 20..50
    rect(s, -100, -100, 300, 300, RED)
    s.end_group()
    s.end_group()
    got = painted(decode(s.to_png(dpi=72)))
    want = np.zeros((100, 100), bool)
    want[20:50, 30:60] = True
    assert (got == want).all()


def test_clip_circle_and_scaled_group():
    s = tw.Scene(100, 100)
    s.begin_group(2, 0, 0, 2, 0, 0, clip_circle=(25, 25, 20))  # device circle (50, 50) r 40
    rect(s, 0, 0, 50, 50, RED)
    s.end_group()
    got = painted(decode(s.to_png(dpi=72)))
    yy, xx = np.mgrid[0:100, 0:100]
    d = np.hypot(xx + 0.5 - 50, yy + 0.5 - 50)
    assert got[d < 39].all() and not got[d > 41].any()


def test_clip_that_cannot_be_built_clips_nothing():
    s = tw.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 40, 100))
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(math.nan, 0, 10, 10))
    rect(s, 0, 0, 100, 100, RED)
    s.end_group()
    s.end_group()
    got = painted(decode(s.to_png(dpi=72)))
    # Only the enclosing clip applies.
    assert got[:, :40].all() and not got[:, 40:].any()


def test_unclosed_groups_are_not_drawn():
    s = tw.Scene(20, 20)
    rect(s, 0, 0, 10, 20, RED)
    s.begin_group(1, 0, 0, 1, 0, 0)
    rect(s, 10, 0, 10, 20, RED)
    got = painted(decode(s.to_png(dpi=72)))
    assert got[:, :10].all() and not got[:, 10:].any()


# ---------------------------------------------------------------- strokes


def stroke_png(**kw):
    s = tw.Scene(100, 20)
    s.add_path([(5, 10), (95, 10)], stroke_color=BLACK, stroke_width=2.0, **kw)
    return decode(s.to_png(dpi=72))


@pytest.mark.parametrize("dash", [[4, 2, 1], [5.0], [], [4, -2], [0, 0], [math.nan, 1],
                                  [math.inf, 1]])
def test_unusable_dash_lists_stroke_solid(dash):
    assert (stroke_png(dash=dash) == stroke_png()).all()


def test_dash_pattern_restarts_per_subpath():
    px = stroke_png(dash=[10, 10])
    row = px[10, :, 0] < 128
    # On for x 5..15, off 15..25, on 25..35 ...
    assert row[6:14].all() and not row[16:24].any() and row[26:34].all()
    # A line broken by a NaN has two subpaths; each starts its pattern "on"
    # (a pattern running on would start the second 95 units in: "off").
    s = tw.Scene(100, 20)
    s.add_line_xform(np.array([5.0, 100, math.nan, 5, 100]), np.array([5.0, 5, math.nan, 15, 15]),
                     1, 0, 1, 0, BLACK, 2.0, dash=[10.0, 10.0], cap="butt", simplify=False)
    px = decode(s.to_png(dpi=72))[:, :, 0] < 128
    for y in (5, 15):
        assert px[y, 6:14].all() and not px[y, 16:24].any() and px[y, 26:34].all()


def test_caps_and_miter_limit():
    butt, square = stroke_png(), stroke_png(cap="square")
    assert butt[10, 3, 0] == 255 and square[10, 4, 0] == 0  # square cap extends by w/2
    # A sharp corner: miter joins within the limit of 4 are pointed, beyond it bevelled.
    def corner(angle_deg, join):
        s = tw.Scene(200, 200)
        a = math.radians(angle_deg)
        tip = (100, 100)
        s.add_path([(100 - 80 * math.cos(a / 2), 100 + 80 * math.sin(a / 2)), tip,
                    (100 + 80 * math.cos(a / 2), 100 + 80 * math.sin(a / 2))][::1],
                   stroke_color=BLACK, stroke_width=10, join=join)
        return decode(s.to_png(dpi=72))[:, :, 0] < 128
    # Legs 60 degrees apart: the miter length ratio is 1/sin(30) = 2 < 4: the tip reaches
    # w/2 * 2 = 10 above the corner; a bevel does not.
    wide_miter, wide_bevel = corner(120, "miter"), corner(120, "bevel")
    assert wide_miter.sum() > wide_bevel.sum() + 20
    assert wide_miter[91:96, 100].all() and not wide_bevel[91:96, 100].any()
    # At 10 degrees the ratio is 11.5 > 4: the miter falls back to a bevel.
    assert (corner(170, "miter") == corner(170, "bevel")).all()


def test_hairlines():
    def px(width):
        s = tw.Scene(40, 20)
        s.add_path([(0, 10.5), (40, 10.5)], stroke_color=BLACK, stroke_width=width)
        return decode(s.to_png(dpi=72))[:, 20, 0].astype(int)

    zero, thin, one = px(0.0), px(0.25), px(1.0)
    assert zero[10] == 0 and zero[9] == 255 and zero[11] == 255  # one full pixel
    assert (one == zero).all()
    assert 255 - thin[10] == pytest.approx(0.25 * 255, abs=2)  # coverage in proportion
    assert (px(-1.0) == 255).all() and (px(math.nan) == 255).all()


def test_curves_from_clip_circles_are_smooth_at_high_dpi():
    s = tw.Scene(20, 20)
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(10, 10, 8))
    rect(s, 0, 0, 20, 20, BLACK)
    s.end_group()
    got = decode(s.to_png(dpi=720))[:, :, 0] < 128
    yy, xx = np.mgrid[0:200, 0:200]
    d = np.hypot(xx + 0.5 - 100, yy + 0.5 - 100)
    assert got[d < 79.3].all() and not got[d > 80.7].any()


def test_odd_geometry_is_skipped_not_fatal():
    s = tw.Scene(50, 50)
    s.add_path([], stroke_color=BLACK, close=True)
    s.add_path([(1, 1)], stroke_color=BLACK, fill_color=RED)
    s.add_path([(0, 0), (math.nan, 5), (5, 5)], fill_color=RED, stroke_color=BLACK)
    s.add_path([(0, 0), (1e300, 5), (5, 5)], fill_color=RED)
    s.add_path([(-1e12, -1e12), (1e12, 1e12), (-1e12, 1e12)], fill_color=RED, close=True)
    s.begin_group(math.nan, 0, 0, 1, 0, 0)
    rect(s, 0, 0, 50, 50, BLACK)
    s.end_group()
    s.begin_group(0, 0, 0, 0, 0, 0, clip=(0, 0, 10, 10))
    rect(s, 0, 0, 50, 50, BLACK)
    s.end_group()
    px = decode(s.to_png(dpi=72))
    # The huge triangle (y >= x) is drawn; the rest is skipped.
    assert tuple(px[40, 10]) == RED and tuple(px[10, 40]) == (255, 255, 255, 255)


# ---------------------------------------------------------------- dense


def dense_scene(n, seed=0):
    """A 6.4 x 4.8 in page with a 1-pt stroke through n uniformly random
    points, ending with one segment along a strip kept empty until then."""
    rng = np.random.default_rng(seed)
    w, h = 460.8, 345.6
    pts = list(zip(rng.uniform(0, w, n).tolist(), rng.uniform(0, h * 0.8, n).tolist()))
    pts += [(10.0, h * 0.9), (w - 10.0, h * 0.9)]
    s = tw.Scene(w, h)
    s.add_path(pts, stroke_color=BLACK, stroke_width=1.0)
    return s


def test_dense_stroke_renders_completely():
    px = decode(dense_scene(100_000).to_png(dpi=200))
    assert px.shape == (960, 1280, 4)
    dark = px[:, :, 0] < 128
    # The random part covers its area almost everywhere...
    assert dark[:700].mean() > 0.98
    # ...and the final segment, drawn after 10^5 others, is all there.
    y = round(345.6 * 0.9 * 200 / 72)
    assert dark[y, 40:1240].all()
    assert not dark[y + 4:, :].any()


# ---------------------------------------------------------------- threads


def busy_scene():
    rng = np.random.default_rng(3)
    s = tw.Scene(640, 480)
    for i in range(4):
        s.begin_group(1, 0, 0, 1, i * 3.3, i * 2.1, clip=(20, 20, 600, 440), opacity=0.8)
        pts = list(zip(rng.uniform(0, 640, 1500).tolist(), rng.uniform(0, 480, 1500).tolist()))
        s.add_path(pts, stroke_color=(30 * i, 100, 200 - 40 * i, 200), stroke_width=0.8)
        s.end_group()
    return s


def test_add_path_while_rendering_is_refused():
    s = dense_scene(100_000)
    stop = threading.Event()

    def render():
        # Our own builder calls may hold the scene for an instant: a render
        # refused then ("Already mutably borrowed") is simply tried again.
        png = None
        for _ in range(3):
            if stop.is_set():
                break
            while True:
                try:
                    png = s.to_png()
                    break
                except RuntimeError as e:
                    if str(e) != "Already mutably borrowed":
                        raise
        return png

    outcome, refused = builders_during(s, render, on_refused=stop.set)
    assert "error" not in outcome, repr(outcome.get("error"))
    assert refused == "Already borrowed"
    assert outcome["value"][:8] == b"\x89PNG\r\n\x1a\n"
    # Once the render is over, building works again.
    s.add_path([(0, 0), (1, 1)], stroke_color=BLACK)


def test_one_scene_from_eight_threads():
    s = busy_scene()
    want = s.to_png()
    results = [None] * 8
    barrier = threading.Barrier(8)

    def render(i):
        barrier.wait()
        results[i] = s.to_png()

    threads = [threading.Thread(target=render, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for r in results)


def thread_cpu_ticks():
    """CPU ticks (user + system) of every thread of this process but the calling one."""
    me = threading.get_native_id()
    ticks = {}
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks[int(tid)] = int(fields[11]) + int(fields[12])
    return {tid: t for tid, t in ticks.items() if tid != me}


def child_render(queue):
    before = thread_cpu_ticks()
    png = busy_scene().to_png()
    after = thread_cpu_ticks()
    worked = [tid for tid, t in after.items() if t > before.get(tid, 0)]
    queue.put((png, len(after), worked))


@pytest.mark.skipif(os.cpu_count() < 2, reason="needs two processors")
def test_forked_child_renders_in_parallel():
    ctx = multiprocessing.get_context("fork")
    s = busy_scene()
    want = s.to_png()  # the parent's pool is running
    # Fork while another parent thread is in the middle of a banded render.
    stop = threading.Event()

    def keep_rendering():
        while not stop.is_set():
            s.to_png()

    t = threading.Thread(target=keep_rendering)
    t.start()
    time.sleep(0.05)
    try:
        q = ctx.Queue()
        p = ctx.Process(target=child_render, args=(q,))
        p.start()
        png, threads, worked = q.get(timeout=120)
        p.join(timeout=60)
    finally:
        stop.set()
        t.join()
    assert p.exitcode == 0
    assert png == want
    # The child's own pool started workers, and they did part of the render.
    assert threads >= 1 and len(worked) >= 1


LAYER_MEMORY_CHILD = """
import sys
import _tarnwick_core as tw
kind, depth = sys.argv[1], int(sys.argv[2])
s = tw.Scene(600, 600)
for k in range(depth):
    inset = 290 * k / depth
    if kind == "opacity":
        s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.999)
    else:
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(inset, inset, 600 - 2 * inset, 600 - 2 * inset))
    # Something drawn at every level, so that every layer holds pixels.
    s.add_path([(inset, 300), (600 - inset, 300 + 0.1 * k)], stroke_color=(k % 200, 40, 90, 255),
               stroke_width=1.0)
for _ in range(depth):
    s.end_group()
png = s.to_png(dpi=72)
# The peak resident size of this process image (getrusage would also count
# what the forking parent held before the exec).
with open("/proc/self/status") as f:
    peak_kb = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(peak_kb // 1024, len(png))
"""


@pytest.mark.parametrize("kind, depth", [("opacity", 2000), ("clip", 6000)])
def test_nested_layers_and_masks_take_bounded_memory(kind, depth):
    # A full-page layer per level would take 2,000 x 1.44 MB, a full-page
    # mask per level 6,000 x 0.36 MB: deep nesting must be drawn in pieces.
    proc = subprocess.run([sys.executable, "-c", LAYER_MEMORY_CHILD, kind, str(depth)],
                          capture_output=True, text=True, check=True)
    peak_mb, size = map(int, proc.stdout.split())
    assert peak_mb < 200, peak_mb
    assert size > 1000
