"""Hostile but realistic use: inputs that once crashed, hung or drew wrong.

Each case runs in a fresh interpreter so that a crash fails the one test
instead of killing the run, and a hang is cut off by the subprocess timeout
(a guard against hangs, not a speed check: every call here is meant to
return at once).
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

HANG_GUARD_SECONDS = 120
# Set by `make test-asan`: memory figures mean nothing under the sanitizer.
SANITIZED = bool(os.environ.get("TARNWICK_SANITIZED"))


def run_isolated(code, timeout=HANG_GUARD_SECONDS):
    """Runs `code` in a fresh interpreter (with `tw`, `np`, `json` imported);
    the code prints one JSON value as its last line, which is returned."""
    prelude = "import json\nimport numpy as np\nimport _tarnwick_core as tw\n"
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-3000:]}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


# --- sequences changed while they are read -----------------------------------

MUTATORS = """
class Clears:
    '''A number whose conversion empties the list it sits in.'''
    def __init__(self, target, value=1.0):
        self.target, self.value = target, value
    def __float__(self):
        self.target.clear()
        return float(self.value)
    def __index__(self):
        self.target.clear()
        return int(self.value)

def outcome(call):
    try:
        r = call()
        return ["ok", r if isinstance(r, (int, float, list, tuple, type(None))) else None]
    except Exception as e:
        return [type(e).__name__, str(e)]
"""


@pytest.mark.parametrize("call,expected", [
    # The list ends with the first item: its value alone is the range.
    ("tw.data_range(lst)", ["ok", [7.0, 7.0]]),
    # The point whose x empties the list is still read whole.
    ("tw.Scene(10, 10).add_path(pts)", ["ok", None]),
    ("tw.Scene(10, 10).add_path(pts, dash=lst)", ["ok", None]),
    ("tw.Scene(10, 10).add_image(rgba, 2, 2, 0, 0, 1, 1)", None),
    ("tw.Scene(10, 10).add_markers_xform_colored([1.0] * 1001, [1.0] * 1001, 1, 0, 1, 0, 'o', "
     "3.0, colors)", None),
], ids=["data_range", "add_path-points", "add_path-dash", "add_image-rgba", "marker-colors"])
def test_a_list_cleared_while_it_is_converted(call, expected):
    out = run_isolated(MUTATORS + f"""
lst = []
lst.extend([Clears(lst, 7.0)] + [float(i) for i in range(1000)])
pts = []
pts.extend([(Clears(pts), 2.0)] + [(float(i), float(i)) for i in range(1000)])
rgba = []
rgba.extend([Clears(rgba, 255)] + [255] * 4000)
colors = []
colors.extend([(Clears(colors, 9), 0, 0, 255)] + [(1, 2, 3, 255)] * 1000)
r = outcome(lambda: {call})
# The interpreter is intact afterwards: plenty of fresh objects work.
assert tw.data_range([float(i) for i in range(10000)]) == (0.0, 9999.0)
print(json.dumps(r))
""")
    if expected is None:
        # No crash; a documented exception or a result.
        assert out[0] in ("ok", "ValueError", "TypeError"), out
    else:
        assert out == expected


def test_a_garbage_type_name_never_reaches_the_error():
    # The item converted after the list is cleared is the held one, so the
    # error names its real type.
    out = run_isolated(MUTATORS + """
pts = []
pts.extend([(Clears(pts), "not a number")] + [(1.0, 1.0)] * 1000)
print(json.dumps(outcome(lambda: tw.Scene(10, 10).add_path(pts))))
""")
    assert out[0] == "TypeError" and "str" in out[1], out


# --- byte order of float64 buffers -------------------------------------------

@pytest.mark.parametrize("dtype", ["<f8", ">f8", "=f8"])
def test_float64_arrays_of_either_byte_order_read_their_values(dtype):
    import numpy as np

    import _tarnwick_core as tw
    arr = np.arange(5, dtype=dtype)
    assert tw.data_range(arr) == (0.0, 4.0)
    assert tw.data_range(arr[1:]) == (1.0, 4.0)


def test_unaligned_float64_buffers_read_their_values():
    import numpy as np

    import _tarnwick_core as tw
    raw = np.zeros(8 * 5 + 1, dtype=np.uint8)
    arr = raw[1:].view(np.float64)  # one byte off 8-byte alignment
    arr[:] = [3.0, -1.0, 2.0, 8.0, 0.5]
    assert arr.ctypes.data % 8 != 0
    assert tw.data_range(arr) == (-1.0, 8.0)


# --- deep nesting --------------------------------------------------------------

@pytest.mark.parametrize("depth", [50_000, 300_000])
def test_deeply_nested_groups_render_and_are_destroyed(depth):
    out = run_isolated(f"""
from PIL import Image
import io
s = tw.Scene(20, 20)
for _ in range({depth}):
    s.begin_group(1, 0, 0, 1, 0, 0)
s.add_path([(5, 5), (15, 5), (15, 15), (5, 15)], fill_color=(255, 0, 0, 255), close=True)
for _ in range({depth}):
    s.end_group()
png = s.to_png(dpi=72)
px = Image.open(io.BytesIO(png)).convert("RGBA")
r = [px.getpixel((10, 10)), px.getpixel((1, 1))]
del s  # the destructor walks the same depth
# Open groups never closed are torn down too.
t = tw.Scene(10, 10)
for _ in range({depth}):
    t.begin_group(1, 0, 0, 1, 0, 0)
    t.add_path([(0, 0), (1, 1)])
del t
print(json.dumps(r))
""")
    assert out == [[255, 0, 0, 255], [255, 255, 255, 255]]


def test_deep_clip_and_opacity_chain_matches_a_shallow_one():
    # Nested clips intersect and nested opacities multiply, however deep.
    out = run_isolated("""
from PIL import Image
import io
def scene(depth):
    s = tw.Scene(40, 20)
    for i in range(depth):
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 30 - (i == depth - 1) * 10, 20),
                      opacity=0.5 if i in (0, depth - 1) else 1.0)
    s.add_path([(0, 0), (40, 0), (40, 20), (0, 20)], fill_color=(0, 0, 255, 255), close=True)
    for _ in range(depth):
        s.end_group()
    px = Image.open(io.BytesIO(s.to_png(dpi=72))).convert("RGBA")
    return [px.getpixel((5, 10)), px.getpixel((25, 10)), px.getpixel((35, 10))]
print(json.dumps([scene(2), scene(3000)]))
""")
    shallow, deep = out
    assert deep == shallow
    assert shallow[0][2] == 255 and shallow[0][0] < 255  # blue at a quarter opacity
    assert shallow[1] == shallow[2] == [255, 255, 255, 255]


# --- dashes, curves and glyphs far beyond the picture --------------------------

# Renders `body` (statements adding to scene `s`, 400 x 40 pt at 72 dpi) and
# returns the grey levels of the row through y = 20.
ROW = """
from PIL import Image
import io
s = tw.Scene(400, 40)
{body}
im = Image.open(io.BytesIO(s.to_png(dpi=72))).convert("L")
print(json.dumps([im.getpixel((x, 20)) for x in range(400)]))
"""


def dashed_row(dash, x1=400.0, width=4.0, body=None):
    body = body or (f"s.add_path([(0, 20), ({x1!r}, 20)], stroke_color=(0, 0, 0, 255), "
                    f"stroke_width={width}, dash={dash!r})")
    return run_isolated(ROW.format(body=body))


def runs(row, dark=128):
    """(start, end) of the dark runs along a row."""
    out, start = [], None
    for x, v in enumerate(row + [255]):
        if v < dark and start is None:
            start = x
        elif v >= dark and start is not None:
            out.append((start, x))
            start = None
    return out


def test_a_33_entry_pattern_draws_its_33rd_entry():
    long = dashed_row([5.0, 5.0] * 16 + [100.0, 1.0])
    short = dashed_row([5.0, 5.0] * 16)
    assert (160, 260) in runs(long)
    assert (160, 165) in runs(short) and (170, 175) in runs(short)
    # The first 160 points are the same pattern in both.
    assert long[:160] == short[:160]


@pytest.mark.parametrize("dash,on_fraction", [
    ([1e-30, 1e-30], 0.5),
    ([1e-45, 0.0], 1.0),
    ([1e-9, 3e-9], 0.25),
    ([0.01, 0.03] * 50, 0.25),
])
def test_dashes_finer_than_a_pixel_draw_a_tint(dash, on_fraction):
    # What the eye sees at that scale: the solid stroke at the on-fraction's
    # alpha, for any line length.
    tint = dashed_row(dash, x1=1e9)
    solid = dashed_row(None)
    assert solid[200] == 0
    assert abs((255 - tint[200]) - 255 * on_fraction) <= 2
    assert len(set(tint[10:390])) == 1  # an even tint, no dashes


@pytest.mark.parametrize("x1", [400.0, 1e9, 1e30, 3e38])
def test_dashes_on_lines_running_far_off_the_page(x1):
    row = dashed_row([6.0, 6.0], x1=x1)
    assert runs(row)[:3] == [(0, 6), (12, 18), (24, 30)]
    assert len(runs(row)) == 34


def test_line_xform_with_sub_pixel_dashes():
    body = ("s.add_line_xform(np.linspace(0, 1, 50), np.full(50, 0.5), 400, 0, 40, 0, "
            "(0, 0, 0, 255), 4.0, dash=[1e-9, 1e-9])")
    row = run_isolated(ROW.format(body=body))
    assert abs((255 - row[200]) - 127.5) <= 2


@pytest.mark.parametrize("body,inside", [
    # A clip circle the page lies inside, and one that misses it.
    ("s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(200, 20, 1e16))", True),
    ("s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(200, 1e16 + 100, 1e16))", False),
    # Odd radii clip nothing (the clip cannot be built).
    ("s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(0, 0, float('nan')))", True),
    ("s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(0, 0, float('inf')))", True),
    ("s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(0, 0, 1e308))", True),
])
def test_clip_circles_of_any_radius(body, inside):
    row = run_isolated(ROW.format(body=body + """
s.add_path([(0, 0), (400, 0), (400, 40), (0, 40)], fill_color=(0, 0, 0, 255), close=True)
s.end_group()
"""))
    assert set(row) == ({0} if inside else {255})


def test_huge_glyphs_and_markers_draw_what_is_seen():
    body = """
s.add_markers_xform([0.5], [0.5], 400, 0, 40, 0, "o", 1e20, (0, 0, 0, 255))
t = tw.Scene(400, 40)
t.add_text(-1e15, 1e15, "o", 1e16)
t.to_png(dpi=72)
u = tw.Scene(400, 40)
u.add_markers_xform([0.5], [0.5], 400, 0, 40, 0, "o", float("nan"), (0, 0, 0, 255))
u.add_markers_xform([0.5], [0.5], 400, 0, 40, 0, "o", float("inf"), (0, 0, 0, 255))
u.to_png(dpi=72)
"""
    row = run_isolated(ROW.format(body=body))
    assert set(row) == {0}  # the page lies inside the marker


# --- memory ---------------------------------------------------------------------

def test_a_raster_beyond_4gb_with_its_row_bytes_is_refused_at_once():
    out = run_isolated("""
try:
    tw.Scene(1, 1e9).to_png(dpi=72)
    r = None
except ValueError as e:
    r = str(e)
print(json.dumps(r))
""")
    assert out == ("raster would be 1 x 1000000000 px (5.0 GB, limit 4 GB); reduce the figure "
                   "size or the dpi")


@pytest.mark.skipif(SANITIZED, reason="address limits do not mix with the sanitizer's shadow")
def test_running_out_of_memory_is_a_memory_error():
    out = run_isolated("""
import resource
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
try:
    tw.Scene(20000, 20000).to_png(dpi=72)
    r = None
except MemoryError as e:
    r = str(e)
print(json.dumps(r))
""")
    assert out is not None and ("20000 x 20000" in out or "out of memory" in out), out


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine holds freed memory")
def test_faces_dropped_by_set_sans_serif_are_released():
    out = run_isolated("""
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
s = tw.Scene(10, 10)
families = [["DejaVu Sans"], ["Liberation Sans"], ["No Such Family"]]
for i in range(60):
    tw.set_sans_serif(families[i % 3])
    s.font_vmetrics(10.0)
before = rss()
for i in range(600):
    tw.set_sans_serif(families[i % 3])
    s.font_vmetrics(10.0)
    s.text_decorations(10.0)
print(json.dumps(rss() - before))
""")
    assert out < 16 * 1024 * 1024, out
