"""Hostile but realistic use: inputs that once crashed, hung or drew wrong.

Each case runs in a fresh interpreter so that a crash fails the one test
instead of killing the run, and a hang is cut off by the subprocess timeout
(a guard against hangs, not a speed check: every call here is meant to
return at once).
"""

import json
import subprocess
import sys
import textwrap

import pytest

HANG_GUARD_SECONDS = 60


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
