"""Line, band and marker builders that take raw data arrays."""
import numpy as np
import pytest

import _tarnwick_core as tw

RED = (255, 0, 0, 255)


def scene():
    return tw.Scene(100, 80)


def test_builders_accept_arrays_lists_and_views():
    s = scene()
    xs = np.linspace(0.0, 1.0, 50)
    for data in (xs, list(xs), memoryview(xs), xs.astype(np.float32), xs[::2], np.arange(5)):
        assert s.add_line_xform(data, data, 10, 0, -10, 80, RED) is None
        assert s.add_band_xform(data, data, data, 10, 0, -10, 80, RED) is None
        assert s.add_markers_xform(data, data, 10, 0, -10, 80, "o", 4, RED) is None
        assert s.add_markers_xform_colored(data, data, 10, 0, -10, 80, "o", 4, [RED] * 3) is None


def test_keyword_arguments_and_defaults():
    s = scene()
    s.add_line_xform(xs=[1, 2], ys=[3, 4], ax=1, bx=0, ay=1, by=0, stroke_color=RED,
                     stroke_width=2, dash=[4, 2], cap="butt", join="miter", simplify=False,
                     simplify_threshold=0.5, x_scale="log", y_scale="symlog:0.5")
    s.add_band_xform([0, 1], [0, 0], [1, 1], 1, 0, 1, 0, RED, swap_axes=True, x_scale="logit")
    s.add_markers_xform([1], [1], 1, 0, 1, 0, "+", 3, RED, edge_color=(0, 0, 0, 255),
                        edge_width=0.5, x_scale="log", y_scale="log")
    s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "s", 3, [RED], edge_color=None)


@pytest.mark.parametrize(
    "call, arg, words",
    [
        (lambda s: s.add_line_xform("abc", [1], 1, 0, 1, 0, RED), "xs", "Can't extract `str` to `Vec`"),
        (lambda s: s.add_line_xform([1], [1], 1, 0, 1, 0, [255, 0, 0, 255]), "stroke_color",
         "'list' object is not an instance of 'tuple'"),
        (lambda s: s.add_line_xform([1], [1], 1, 0, 1, 0, RED, simplify=1), "simplify", "bool"),
        (lambda s: s.add_band_xform([1], [1], [1], 1, 0, 1, 0, (1, 2, 3)), "fill_color",
         "expected tuple of length 4, but got tuple of length 3"),
        (lambda s: s.add_band_xform([1], [1], [1], 1, 0, 1, 0, RED, swap_axes=0), "swap_axes", "bool"),
        (lambda s: s.add_markers_xform([1], [1], 1, 0, 1, 0, 5, 3, RED), "marker", "str"),
        (lambda s: s.add_markers_xform([1], [1], 1, 0, 1, 0, "o", 3, (1.0, 0.0, 0.0, 1.0)),
         "fill_color", ""),
        (lambda s: s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 3, {RED}), "colors",
         "'set' object is not an instance of 'Sequence'"),
        (lambda s: s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 3, [RED, [1, 2, 3, 4]]),
         "colors", "'list' object is not an instance of 'tuple'"),
    ],
)
def test_conversion_errors_name_the_argument(call, arg, words):
    with pytest.raises(TypeError) as err:
        call(scene())
    assert str(err.value).startswith(f"argument '{arg}': ")
    assert words in str(err.value)


def test_colour_out_of_range_overflows():
    with pytest.raises(OverflowError):
        scene().add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 3, [(256, 0, 0, 255)])


def test_arity_messages():
    with pytest.raises(TypeError, match=r"Scene.add_line_xform\(\) missing 1 required"):
        scene().add_line_xform([1], [1], 1, 0, 1, 0)
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        scene().add_markers_xform([1], [1], 1, 0, 1, 0, "o", 3, RED, color=RED)


def test_doc_signatures():
    assert tw.Scene.add_line_xform.__text_signature__ == (
        '($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, '
        'cap="round", join="round", simplify=True, simplify_threshold=0.1, '
        'x_scale="linear", y_scale="linear")')
    assert tw.Scene.add_band_xform.__text_signature__ == (
        '($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, '
        'x_scale="linear", y_scale="linear")')
    names = [n for n in vars(tw.Scene) if n.startswith("add_")]
    assert names[:5] == ["add_path", "add_band_xform", "add_line_xform", "add_markers_xform",
                         "add_markers_xform_colored"]


def test_builder_reentered_from_a_conversion_is_refused():
    # __float__ runs while the scene is already borrowed for writing: a second
    # builder call must fail at once instead of corrupting the node list.
    s = scene()
    seen = []

    class Sneaky:
        def __float__(self):
            try:
                s.add_line_xform([1], [1], 1, 0, 1, 0, RED)
            except RuntimeError as e:
                seen.append(str(e))
            return 1.0

    s.add_line_xform([1], [1], Sneaky(), 0, 1, 0, RED)
    assert seen == ["Already borrowed"]


# --- drawn output, decoded with Pillow --------------------------------------

import io  # noqa: E402

from PIL import Image  # noqa: E402

BLACK = (0, 0, 0, 255)


def pixels(scene, dpi=72.0):
    return np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=dpi))).convert("RGBA")).astype(int)


def darkness_centroids(img, centres, half=8):
    dark = 255 - img[:, :, 0]
    out = []
    for cx, cy in centres:
        x0, y0 = int(cx) - half, int(cy) - half
        win = dark[y0:y0 + 2 * half + 1, x0:x0 + 2 * half + 1].astype(float)
        ys, xs = np.mgrid[y0:y0 + win.shape[0], x0:x0 + win.shape[1]]
        out.append(((win * (xs + 0.5)).sum() / win.sum(), (win * (ys + 0.5)).sum() / win.sum()))
    return np.array(out)


def test_sixty_three_paths_and_sixty_four_stamps_agree_within_an_eighth_pixel():
    rng = np.random.default_rng(5)
    i = np.arange(63)
    xs = 10 + (i % 9) * 12 + rng.random(63)
    ys = 10 + (i // 9) * 12 + rng.random(63)

    def draw(x, y):
        s = tw.Scene(130, 100)
        s.add_markers_xform(x, y, 1, 0, 1, 0, "o", 5, BLACK)
        return pixels(s, dpi=144)

    paths = draw(xs, ys)
    stamped = draw(np.append(xs, -500), np.append(ys, -500))  # the 64th is off the page
    assert not np.array_equal(paths, stamped)
    centres = np.stack([xs * 2, ys * 2], axis=1)
    a, b = darkness_centroids(paths, centres), darkness_centroids(stamped, centres)
    assert np.abs(a - b).max() <= 1 / 8
    assert np.abs(b - centres).max() <= 1 / 16 + 0.02
    assert abs((255 - stamped[:, :, 0]).sum() / (255 - paths[:, :, 0]).sum() - 1) < 0.01


def test_marker_at_10_97_is_stamped_as_if_at_11():
    def draw(x, n):
        s = tw.Scene(40, 40)
        s.add_markers_xform(np.full(n, x), np.full(n, 20.0), 1, 0, 1, 0, "s", 6, BLACK)
        return pixels(s)

    stamped = draw(10.97, 64)
    exact = draw(11.0, 1)
    assert np.abs(stamped - exact).max() <= 1
    assert np.abs(draw(10.97, 1) - exact).max() > 1


def test_stamped_markers_are_cut_by_a_clip_edge():
    n = 64
    s = tw.Scene(40, 780)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 20.5, 780))
    s.add_markers_xform(np.full(n, 20.5), 6.0 + 12 * np.arange(n), 1, 0, 1, 0, "o", 6, BLACK)
    s.end_group()
    img = pixels(s)
    assert (img[:, 21:, :3] == 255).all()
    full = img[:, 19, 0] == 0
    assert full.sum() > n
    assert np.abs(img[full, 20, 0] - 128).max() <= 1


def test_stamping_gives_the_same_pixels_banded_or_not():
    rng = np.random.default_rng(9)
    # 2 x 2000 small markers stay below the work that starts banding.
    xs, ys = rng.uniform(0, 400, 2000), rng.uniform(0, 300, 2000)
    colors = [tuple(int(v) for v in c) + (200,) for c in rng.integers(0, 256, (2000, 3))]

    def draw(heavy):
        s = tw.Scene(400, 300)
        s.add_markers_xform(xs, ys, 1, 0, 1, 0, "o", 4, (30, 120, 200, 180),
                            edge_color=(0, 0, 0, 255), edge_width=0.5)
        s.add_markers_xform_colored(ys, xs, 1, 0, 1, 0, "^", 5, colors)
        if heavy:  # work far off the page pushes the picture into bands
            s.add_line_xform(np.linspace(0, 1, 200000), np.sin(np.arange(200000.0)),
                             1, -5000, 1e4, -5e4, BLACK, simplify=False)
        return pixels(s, dpi=144)

    assert np.array_equal(draw(False), draw(True))


def test_coloured_markers_keep_their_colours_with_nan_points_dropped():
    xs = np.array([5.0, 15, 25, 35, 45] * 13)[:64]
    ys = np.repeat(np.arange(13) * 10 + 5.0, 5)[:64]
    ys[3] = np.nan
    colors = [(i * 3 % 256, 255 - i * 3 % 256, (i * 37) % 256, 255) for i in range(64)]
    s = tw.Scene(50, 130)
    s.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, "s", 6, colors)
    img = pixels(s)
    for i in range(64):
        if i == 3:
            assert (img[int(ys[2]), int(xs[3])][:3] == 255).all()
            continue
        assert tuple(img[int(ys[i]), int(xs[i])]) == colors[i]


def test_plus_marker_is_stroked_red_at_least_one_wide():
    s = tw.Scene(20, 20)
    s.add_markers_xform([10.5], [10.5], 1, 0, 1, 0, "+", 10, (255, 0, 0, 255), edge_width=0.3)
    img = pixels(s)
    # A one-point stroke covers the whole centre pixel row and column.
    assert tuple(img[10, 7]) == (255, 0, 0, 255)
    assert tuple(img[7, 10]) == (255, 0, 0, 255)
    assert tuple(img[7, 7][:3]) == (255, 255, 255)


def test_line_on_a_log_axis_and_its_breaks():
    # x from 1 to 1000 on a log axis over 300 points: decades at 0, 100, 200.
    s = tw.Scene(320, 40)
    xs = np.array([1.0, 10, 0, 100, 1000])  # 0 breaks the line between 10 and 100
    s.add_line_xform(xs, np.full(5, 20.0), 100, 10, 1, 0, BLACK, stroke_width=2, cap="butt",
                     x_scale="log")
    img = pixels(s)
    row = img[20, :, 0]
    assert (row[12:108] == 0).all()
    assert (row[112:208] == 255).all()
    assert (row[212:308] == 0).all()


LONG_LINES = """
import hashlib
import numpy as np
import _tarnwick_core as tw

rng = np.random.default_rng(5)
n = 400_000
ys = np.cumsum(rng.normal(size=n))
gappy = ys.copy()
gappy[rng.integers(0, n, 300)] = np.nan
gappy[65530:65540] = np.nan
s = tw.Scene(460, 345)
s.add_line_xform(np.arange(n, dtype=float), ys, 460 / n, 0, -0.2, 170, (0, 0, 0, 255))
s.add_line_xform(np.arange(n, dtype=float), gappy, 460 / n, 0, -0.2, 170, (0, 0, 0, 255),
                 simplify_threshold=0.02)
s.add_line_xform(np.arange(1.0, n + 1), np.exp(ys / 400), 40, 0, -30, 300, (0, 0, 0, 255),
                 x_scale="log", y_scale="log")
print(hashlib.sha256(s.to_svg().encode()).hexdigest())
"""


def test_long_lines_thin_alike_on_one_processor_and_on_all():
    # A long line is thinned in parallel pieces where several processors
    # are there, in one pass on one: the vertices must not differ.
    import os
    import subprocess
    import sys

    def run(pin):
        prelude = "import os\nos.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
        proc = subprocess.run([sys.executable, "-c", (prelude if pin else "") + LONG_LINES],
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one processor: nothing runs in parallel")
    assert run(True) == run(False)


def test_band_fills_between_bounds():
    s = tw.Scene(100, 100)
    seq = np.array([10.0, 90.0])
    s.add_band_xform(seq, np.array([20.0, 20.0]), np.array([60.0, np.nan]), 1, 0, 1, 0, BLACK)
    s.add_band_xform(seq, np.array([70.0, 70.0]), np.array([80.0, 80.0]), 1, 0, 1, 0, BLACK,
                     swap_axes=True)
    img = pixels(s)
    # First band: the NaN corner is dropped, leaving the triangle (10, 20),
    # (90, 20), (10, 60).
    assert img[25, 50, 0] == 0 and img[50, 15, 0] == 0 and img[55, 80, 0] == 255
    # Swapped: x between 70 and 80 for y from 10 to 90.
    assert img[50, 75, 0] == 0 and img[50, 65, 0] == 255 and img[95, 75, 0] == 255


def test_array_forms_draw_the_same_picture():
    # The in-place float64 read and the item-by-item path agree exactly.
    rng = np.random.default_rng(12)
    xs = np.sort(rng.uniform(1, 1000, 500))
    ys = rng.normal(size=500)

    def draw(x, y):
        s = tw.Scene(200, 100)
        s.add_line_xform(x, y, 60, -10, -20, 50, BLACK, x_scale="log")
        s.add_markers_xform(x, y, 60, -10, -20, 50, "D", 3, (200, 0, 0, 128), x_scale="log")
        return s.to_png(dpi=100)

    want = draw(xs, ys)
    for x, y in [(list(xs), list(ys)), (memoryview(xs), memoryview(ys)),
                 (xs.copy(), np.ascontiguousarray(ys[::-1])[::-1])]:
        assert draw(x, y) == want


# Markers that land on pixels already fully covered in their own opaque
# colour are not drawn: the picture must not change by a byte. The reference
# is the same node drawn under a clip that covers the whole page, where every
# marker is blended (a clip mask turns the skipping off).
@pytest.mark.parametrize(
    "n, spread, marker, size, color, edge, page, dpi, under",
    [
        # dense normal scatter, banded (big picture) and in one band
        (200_000, 40, "o", 3, (31, 119, 180, 255), None, (460.8, 345.6), 200, None),
        (200_000, 25, "o", 3, (31, 119, 180, 255), None, (300, 200), 72, None),
        # sparse, banded and not
        (3_000, 1000, "o", 3, (200, 30, 40, 255), None, (460.8, 345.6), 200, None),
        (3_000, 1000, "o", 3, (200, 30, 40, 255), None, (300, 200), 72, None),
        # squares (opaque copies), edges in the fill colour or another one
        (100_000, 30, "s", 4, (10, 200, 90, 255), (10, 200, 90, 255), (460.8, 345.6), 150, None),
        (100_000, 30, "o", 5, (250, 250, 5, 255), (0, 0, 0, 255), (460.8, 345.6), 150, None),
        # stroked only, translucent (nothing can be skipped), odd scales
        (100_000, 30, "+", 4, (120, 0, 120, 255), None, (460.8, 345.6), 150, None),
        (100_000, 30, "o", 3, (31, 119, 180, 128), None, (460.8, 345.6), 200, None),
        (50_000, 20, "D", 2.3, (77, 77, 77, 255), None, (300, 200), 97, None),
        # a rectangle already in the marker colour under the markers, and one
        # in another colour
        (100_000, 60, "o", 3, (31, 119, 180, 255), None, (460.8, 345.6), 200, (31, 119, 180, 255)),
        (100_000, 60, "o", 3, (31, 119, 180, 255), None, (460.8, 345.6), 200, (31, 120, 180, 255)),
    ],
)
def test_markers_over_their_own_colour_change_no_byte(n, spread, marker, size, color, edge,
                                                      page, dpi, under):
    rng = np.random.default_rng(n + int(size * 10))
    w, h = page
    xs, ys = w / 2 + rng.normal(0, spread, n), h / 2 + rng.normal(0, spread, n)

    def draw(clipped):
        s = tw.Scene(w, h)
        if under:
            s.add_path([(w / 4, h / 4), (w / 2, h / 4), (w / 2, h / 2), (w / 4, h / 2)],
                       fill_color=under, close=True)
        if clipped:
            s.begin_group(1, 0, 0, 1, 0, 0, clip=(-50, -50, w + 100, h + 100))
        s.add_markers_xform(xs, ys, 1, 0, 1, 0, marker, size, color, edge_color=edge)
        if clipped:
            s.end_group()
        return np.asarray(Image.open(io.BytesIO(s.to_png(dpi=dpi))).convert("RGBA"))

    skipped, every = draw(False), draw(True)
    assert np.array_equal(skipped, every)
    # The dense pictures do hold pixels of exactly the marker colour.
    if color[3] == 255 and spread < 100 and marker != "+":
        assert (skipped == np.array(color, np.uint8)).all(axis=2).sum() > 1000


# Nodes with more markers than a render plans by band (2^21) are placed by
# every band instead; what they draw must not change.
MANY = (1 << 21) + 5000


def _many_markers():
    rng = np.random.default_rng(8)
    x, y = rng.normal(size=MANY), rng.normal(size=MANY)
    x[::997] = np.nan
    return x, y


@pytest.mark.parametrize("kind", ["plain", "colored"])
def test_markers_beyond_the_band_plan_draw_as_in_smaller_nodes(kind):
    x, y = _many_markers()
    colors = [(i % 256, (7 * i) % 256, 90, 255 - i % 50) for i in range(4096)] * (MANY // 4096 + 1)
    half = MANY // 2

    def add(s, lo, hi):
        args = (x[lo:hi], y[lo:hi], 60, 230, -50, 170)
        if kind == "plain":
            s.add_markers_xform(*args, "o", 3.0, (31, 119, 180, 255))
        else:
            s.add_markers_xform_colored(*args, "s", 3.0, colors[lo:hi], edge_color=(0, 0, 0, 255))

    whole, halves = tw.Scene(460, 345), tw.Scene(460, 345)
    add(whole, 0, MANY)
    add(halves, 0, half)  # each half is planned; the whole is not
    add(halves, half, MANY)
    for dpi in (72.0, 200.0):
        assert whole.to_png(dpi=dpi) == halves.to_png(dpi=dpi)


MARKER_MEMORY = """
import resource, sys
import numpy as np
import _tarnwick_core as tw
n = int(sys.argv[1])
rng = np.random.default_rng(0)
x, y = rng.normal(size=n), rng.normal(size=n)

def render(k):
    s = tw.Scene(460.8, 345.6)
    s.add_markers_xform(x[:k], y[:k], 50, 230, -40, 170, "o", 3.0, (31, 119, 180, 255))
    return s.to_png(dpi=200)

render(1000)
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
render(n)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) * 1024 / n)
"""


def test_markers_memory_does_not_grow_beyond_their_positions():
    # A marker keeps 16 bytes (its position) in the scene; drawing it may
    # add only what does not grow with the number of markers (the page).
    import subprocess
    import sys

    out = subprocess.run([sys.executable, "-c", MARKER_MEMORY, str(3_000_000)],
                         capture_output=True, text=True, check=True, timeout=600).stdout
    assert float(out) < 20.0
