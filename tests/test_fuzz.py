"""Every entry point under generated arguments: well-typed values with hostile
numbers (NaN, infinities, 1e300, zero, negative sizes), odd strings and
wrong kinds. A call may return or raise one of the documented exceptions;
anything else fails, and so does a crash or a hang.

Each entry point is searched in a fresh interpreter (this file run as a
script), so a crash fails its own test instead of killing the run.

Random scenes (nested groups with non-finite and degenerate transforms,
clips, opacity, images stretched far beyond the page, text, markers) are
exported in every format, and each document is held to the raster rule: it
draws nothing where our own raster draws nothing, it never writes a
non-finite number, and qpdf accepts every PDF.

Arguments are drawn by parameter name from ARGUMENTS; a parameter without a
row gets values from the hostile pool of every kind. A new entry point is
covered as soon as it is registered; give its new parameter names rows here
(and scene builders their place in SCENE_BUILDERS) so that it is reached
with well-typed values too.
"""

import inspect
import io
import json
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

DOCUMENTED = (TypeError, ValueError, OverflowError, MemoryError, RuntimeError)
# Entry points whose invariant failures are part of their contract: the
# panic exception with one of these texts (None: any text) is accepted too.
# (Short tables and value fields, empty stops and images that cannot be
# embedded in SVG are ValueErrors now: any panic there fails the search.)
DOCUMENTED_PANICS = {
    "Scene.to_pdf": ["a PNG needs at least one pixel", "bytes", "pixel"],
}
EXAMPLES = 25
FUNCTIONS_PER_RUN = 12
HANG_GUARD_SECONDS = 600

# Methods that build on a scene; they are called in random sequences on a
# scene that is then rendered by every output that exists.
SCENE_BUILDERS = ["add_path", "add_band_xform", "add_line_xform", "add_markers_xform",
                  "add_markers_xform_colored", "add_colormapped_image", "add_text", "add_math",
                  "add_image", "begin_group", "end_group"]
SCENE_OUTPUTS = ["to_png", "to_svg", "to_pdf"]


def _strategies():
    """Parameter name -> strategy. Built lazily: only the worker imports
    hypothesis."""
    import numpy as np
    from hypothesis import strategies as st

    hostile = st.sampled_from([0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, 1e-45, 1e300, -1e300, 3.4e38,
                               1e16, 1e9, float("nan"), float("inf"), float("-inf")])
    number = st.one_of(st.floats(-1e4, 1e4), hostile, st.floats())
    small_size = st.sampled_from([0.0, 1.0, 50.5, 300.0, -10.0, float("nan"), float("inf"),
                                  1e300])
    count = st.one_of(st.integers(0, 40), st.sampled_from([2**31, 2**32 + 1, 2**63 - 1]))
    float_list = st.lists(number, max_size=30)
    float_array = st.one_of(
        float_list,
        float_list.map(lambda v: np.array(v, dtype=np.float64)),
        float_list.map(lambda v: np.array(v, dtype=">f8")),
        float_list.map(lambda v: np.array(v, dtype=np.float32)),
        float_list.map(lambda v: np.repeat(np.array(v, dtype=np.float64), 2)[::2]),
    )
    byte = st.integers(0, 255)
    color = st.tuples(byte, byte, byte, byte)
    opt_color = st.one_of(st.none(), color)
    point = st.tuples(number, number)
    text = st.one_of(st.sampled_from(["", "Hg", "x\u0301\u05d0\u0628 \U0001f600", "$x^2$",
                                      "a" * 300, "\n\t", "\ud7ff\ufffd"]),
                     st.text(max_size=12))
    name = st.one_of(st.sampled_from(["", "linear", "log", "symlog", "logit", "viridis", "o",
                                      "+", "x", "^", "v", "s", "round", "square", "miter",
                                      "bevel", "evenodd", "nonzero", "body", "body-bold",
                                      "math", "dejavusans", "stix", "cm", "Oklab"]),
                     st.text(max_size=6))
    dash_entry = st.sampled_from([0.0, 1e-45, 1e-30, 1e-9, 0.3, 1.0, 6.0, 1e9, -1.0,
                                  float("nan"), float("inf")])
    dash = st.one_of(
        st.none(),
        st.lists(dash_entry, min_size=2, max_size=2),
        st.lists(dash_entry, max_size=40),
        st.lists(st.floats(0, 20), max_size=6).map(lambda v: v * 8))
    lut = st.one_of(st.binary(min_size=1024, max_size=1024), st.binary(max_size=12),
                    st.lists(byte, min_size=1024, max_size=1024))
    flag = st.booleans()
    rgb = st.tuples(number, number, number)
    rgb_list = st.lists(rgb, max_size=8)
    return {
        "number": number, "float_array": float_array,
        **{k: number for k in ["x", "y", "w", "h", "ax", "bx", "ay", "by", "vmin", "vmax",
                               "stroke_width", "edge_width", "diameter", "simplify_threshold",
                               "a", "b", "c", "d", "e", "f", "elev", "azim", "xmin", "xspan",
                               "ymin", "yspan", "zmin", "zspan", "ccx", "ccy", "scx", "scy",
                               "scale", "xlo", "xhi", "ylo", "yhi", "bandwidth", "outer_margin",
                               "hspace", "wspace", "suptitle_h", "legend_w"]},
        "size": st.one_of(st.floats(0, 40), hostile),
        "opacity": st.one_of(st.floats(-1, 2), hostile),
        "dpi": st.one_of(st.sampled_from([1.0, 10.0, 72.0]), hostile),
        **{k: float_array for k in ["xs", "ys", "zs", "values", "seq", "lo", "hi", "samples",
                                    "grid", "offsets", "levels", "edges"]},
        **{k: count for k in ["bins", "nx", "ny", "gridsize", "max_ticks", "upsample", "nrows",
                              "ncols"]},
        "width": st.one_of(st.integers(0, 6), count), "height": st.one_of(st.integers(0, 6), count),
        "points": st.lists(point, max_size=30),
        **{k: opt_color for k in ["stroke_color", "fill_color", "edge_color"]},
        "color": color,
        "colors": st.lists(color, max_size=30),
        "dash": dash,
        **{k: name for k in ["cap", "join", "fill_rule", "marker", "x_scale", "y_scale", "norm",
                             "font", "name", "kind", "space", "category"]},
        "text": text,
        "families": st.lists(st.one_of(name, text), max_size=4),
        **{k: flag for k in ["close", "flip_x", "flip_y", "origin_upper", "swap_axes", "simplify",
                             "transparent", "two_sided", "density", "infinite", "tagged"]},
        "lut": lut, "band_lut": lut,
        "rgba": st.one_of(st.binary(max_size=200), st.lists(byte, max_size=64)),
        "clip": st.one_of(st.none(), st.tuples(number, number, number, number)),
        "clip_circle": st.one_of(st.none(), st.tuples(number, number, number)),
        "range": st.one_of(st.none(), st.tuples(number, number)),
        **{k: st.one_of(rgb, rgb_list) for k in ["rgb", "lab", "lch", "xyz", "ucs"]},
        # Rows for one entry point's parameter: "function.parameter".
        "cam16ucs_distance.a": st.one_of(rgb, rgb_list),
        "cam16ucs_distance.b": st.one_of(rgb, rgb_list),
        "table": st.one_of(st.lists(st.tuples(byte, byte, byte), min_size=256, max_size=256),
                           st.lists(st.tuples(byte, byte, byte), max_size=4)),
    }


def _hostile_any():
    from hypothesis import strategies as st
    s = _strategies()
    return st.one_of(st.none(), s["number"], st.integers(-2**70, 2**70), s["text"],
                     s["float_array"], s["points"], s["colors"], st.binary(max_size=8),
                     st.tuples(s["number"]), s["lut"])


def _args_for(fn, skip_self=False):
    """A strategy of keyword-argument dicts for fn's text signature."""
    from hypothesis import strategies as st
    table = _strategies()
    params = list(inspect.signature(fn).parameters.values())
    fields = {}
    for p in params:
        if skip_self and p.name == "self":
            continue
        strat = table.get(f"{fn.__name__}.{p.name}", table.get(p.name, _hostile_any()))
        # Now and then a value of any kind, so that conversions are fuzzed too.
        fields[p.name] = st.one_of(strat, strat, strat, _hostile_any())
    return st.fixed_dictionaries(fields)


def _check(call, entry):
    try:
        call()
    except DOCUMENTED:
        pass
    except BaseException as e:
        allowed = DOCUMENTED_PANICS.get(entry, [])
        if type(e).__name__ != "PanicException" or not (
                allowed is None or any(text in str(e) for text in allowed)):
            raise


def _search_function(name):
    from hypothesis import given, settings, HealthCheck
    import _tarnwick_core as tw
    fn = getattr(tw, name)

    @settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
              suppress_health_check=list(HealthCheck))
    @given(_args_for(fn))
    def search(kwargs):
        _check(lambda: fn(**kwargs), name)

    search()


def _search_scene(method):
    from hypothesis import given, settings, HealthCheck, strategies as st
    import _tarnwick_core as tw
    table = _strategies()
    builders = [m for m in SCENE_BUILDERS if hasattr(tw.Scene, m)]
    outputs = [m for m in SCENE_OUTPUTS if hasattr(tw.Scene, m)]
    first = _args_for(getattr(tw.Scene, method), skip_self=True)
    others = st.one_of(*[_args_for(getattr(tw.Scene, m), skip_self=True).map(
        lambda kw, m=m: (m, kw)) for m in builders])

    @settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
              suppress_health_check=list(HealthCheck))
    @given(table["size"] | st.sampled_from([0.0, 300.0]), table["size"] | st.just(200.0),
           first, st.lists(others, max_size=3),
           st.fixed_dictionaries({"dpi": table["dpi"]}))
    def search(width, height, kwargs, more, render):
        scene = tw.Scene(width, height)
        _check(lambda: getattr(scene, method)(**kwargs), "Scene." + method)
        for m, kw in more:
            _check(lambda: getattr(scene, m)(**kw), "Scene." + m)
        for out in outputs:
            _check(lambda: getattr(scene, out)(**render), "Scene." + out)

    search()


def _entry_points():
    """Runs of entry points, one fresh interpreter each: module functions a
    dozen at a time, Scene methods one by one."""
    import _tarnwick_core as tw
    names = sorted(n for n in dir(tw) if callable(getattr(tw, n))
                   and not isinstance(getattr(tw, n), type) and not n.startswith("_"))
    runs = [" ".join(names[i:i + FUNCTIONS_PER_RUN])
            for i in range(0, len(names), FUNCTIONS_PER_RUN)]
    return runs + sorted("Scene." + n for n in dir(tw.Scene) if not n.startswith("_"))


# The interpreter's own hang guard decides; on a loaded machine one run of a
# slow entry point outlasts the suite's default timeout long before it would
# be a hang.
@pytest.mark.timeout(HANG_GUARD_SECONDS + 60)
@pytest.mark.parametrize("entries", _entry_points())
def test_entry_points_survive_generated_arguments(entries):
    proc = subprocess.run([sys.executable, __file__, *entries.split()], capture_output=True,
                          text=True, timeout=HANG_GUARD_SECONDS)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-4000:]}"


# --- random scenes against the raster rule ---------------------------------------

SCENE_BATCHES = 3
SCENES_PER_BATCH = 60
SCENE_DPI = 72  # one device pixel a point: every output is compared pixel for pixel
# A document may put ink this many pixels beyond the raster's (edge
# anti-aliasing, hairlines, font rasterisers and image smoothing differ).
INK_REACH = 3
INK_LEVEL = 48  # a channel this far below white is ink in a document
SANITIZED = bool(os.environ.get("TARNWICK_SANITIZED"))

_WILD = [math.nan, math.inf, -math.inf, 0.0, 1e12, -1e12, 1e39, 3.5e38, 1e-30]


# Sizes (widths, diameters, font sizes) go wild only where nothing is drawn:
# a finite but huge stroke is ours to draw, yet it stalls the readers that
# check us for minutes.
_WILD_SIZE = [math.nan, math.inf, -math.inf, 0.0, -1.0, 1e39]


# Whether the scene being built holds finite numbers too large for poppler,
# whose rasteriser works in fixed point and misplaces what lies 1e7 pixels
# out (an image 1e12 pt wide is drawn mirrored). Such PDFs are held to
# every rule but the picture; Chromium draws them right.
_EXTREME = [False]


def _huge(v):
    if math.isfinite(v) and abs(v) >= 1e6:
        _EXTREME[0] = True
    return v


def _number(rng, lo, hi, wild=0.08):
    return _huge(rng.choice(_WILD)) if rng.random() < wild else rng.uniform(lo, hi)


def _size(rng, lo, hi, wild=0.15):
    return rng.choice(_WILD_SIZE) if rng.random() < wild else rng.uniform(lo, hi)


def _color(rng):
    return (rng.randrange(256), rng.randrange(256), rng.randrange(256),
            rng.choice([255, 255, 128, 40]))


def _matrix(rng):
    kind = rng.random()
    if kind < 0.3:
        m = [1, 0, 0, 1, rng.uniform(-30, 30), rng.uniform(-30, 30)]
    elif kind < 0.6:
        a = rng.uniform(0, 2 * math.pi)
        k = rng.uniform(0.3, 1.8)
        m = [k * math.cos(a), k * math.sin(a), -k * math.sin(a), k * math.cos(a),
             rng.uniform(0, 100), rng.uniform(0, 80)]
    elif kind < 0.8:
        m = [rng.uniform(-2, 2) for _ in range(4)] + [rng.uniform(0, 100), rng.uniform(0, 80)]
    else:
        m = [1, 0, _huge(rng.choice([0.5, 1e6, 1e20, 3.5e38])), 1, 0, 0]  # far skews
    if rng.random() < 0.25:  # a non-finite or collapsing entry
        m[rng.randrange(6)] = rng.choice([math.nan, math.inf, -math.inf, 0.0, 1e39])
    return m


def _build_leaf(scene, rng, w, h):
    kind = rng.randrange(8)
    if kind == 0:
        pts = [(_number(rng, -10, w + 10), _number(rng, -10, h + 10))
               for _ in range(rng.randint(2, 6))]
        scene.add_path(pts, stroke_color=_color(rng) if rng.random() < 0.7 else None,
                       stroke_width=_size(rng, 0.5, 6, 0.2),
                       fill_color=_color(rng) if rng.random() < 0.5 else None,
                       close=rng.random() < 0.5,
                       dash=rng.choice([None, None, [4.0, 2.0], [1.0, 3.0, 2.0]]))
    elif kind in (1, 2):
        iw, ih = rng.randint(1, 5), rng.randint(1, 5)
        alpha = rng.choice([255, 255, 128])
        rgba = bytes(v for _ in range(iw * ih) for v in (*_color(rng)[:3], alpha))
        if rng.random() < 0.4:  # stretched far beyond the page
            ew, eh = rng.choice([(1e12, 50), (50, 1e12), (1e9, 1e9), (1e6, 0.01)])
            _huge(1e6)
        else:
            ew, eh = _number(rng, 5, w, 0.1), _number(rng, 5, h, 0.1)
        x = -ew / 2 if rng.random() < 0.3 else _number(rng, -10, w, 0.05)
        scene.add_image(rgba, iw, ih, x, _number(rng, -10, h, 0.05), ew, eh,
                        flip_x=rng.random() < 0.3, flip_y=rng.random() < 0.3)
    elif kind == 3:
        lut = bytes(v for i in range(256) for v in (i, 255 - i, 90, 255))
        cw, ch = rng.randint(1, 4), rng.randint(1, 4)
        values = [rng.uniform(0, 1) for _ in range(cw * ch)]
        ew, eh = rng.choice([(_number(rng, 5, w), _number(rng, 5, h)), (_huge(1e12), 40)])
        scene.add_colormapped_image(values, cw, ch, 0.0, 1.0, lut, rng.random() < 0.5,
                                    _number(rng, -10, w, 0.05), _number(rng, -10, h, 0.05),
                                    ew, eh)
    elif kind == 4:
        scene.add_text(_number(rng, 0, w), _number(rng, 10, h), rng.choice(["Hg", "a<b&c", "xy z"]),
                       _size(rng, 6, 20), _color(rng))
    elif kind == 5:
        n = rng.randint(1, 5)
        scene.add_markers_xform([rng.uniform(0, w) for _ in range(n)],
                                [rng.uniform(0, h) for _ in range(n)], 1, 0, 1, 0,
                                rng.choice(["o", "s", "^", "+"]), _size(rng, 2, 12),
                                _color(rng), edge_color=rng.choice([None, _color(rng)]),
                                edge_width=_size(rng, 0.5, 3, 0.2))
    elif kind == 6:
        n = rng.randint(2, 8)
        scene.add_line_xform([rng.uniform(0, 1) for _ in range(n)],
                             [rng.uniform(0, 1) for _ in range(n)],
                             _number(rng, 0, w, 0.1), 0, _number(rng, 0, h, 0.1), 0,
                             _color(rng), _size(rng, 0.5, 4, 0.2))
    else:
        scene.add_math(_number(rng, 0, w), _number(rng, 10, h), "$x^2+\\alpha$",
                       _size(rng, 6, 16, 0.1), _color(rng))


def random_scene(rng):
    """A scene of leaves in groups nested up to four deep; _EXTREME[0] says
    whether it holds huge finite numbers."""
    import _tarnwick_core as tw
    _EXTREME[0] = False
    w, h = rng.choice([(120, 90), (160, 120)])
    scene = tw.Scene(w, h)
    depth = 0
    for _ in range(rng.randint(2, 9)):
        r = rng.random()
        if r < 0.3 and depth < 4:
            clip = None
            if rng.random() < 0.3:
                clip = (_number(rng, 0, w / 2), _number(rng, 0, h / 2),
                        _number(rng, 10, w), _number(rng, 10, h))
            circle = (rng.uniform(0, w), rng.uniform(0, h), _number(rng, 5, 60)) \
                if rng.random() < 0.15 else None
            scene.begin_group(*_matrix(rng), clip=clip, clip_circle=circle,
                              opacity=rng.choice([1.0, 1.0, 0.5, 0.0, math.nan, -1.0]))
            depth += 1
        elif r < 0.4 and depth:
            scene.end_group()
            depth -= 1
        else:
            _build_leaf(scene, rng, w, h)
    for _ in range(depth):
        scene.end_group()
    return scene


def _export_scenes(seed, count, folder):
    """Builds `count` scenes from `seed` and writes each one's PNG, SVG and
    PDF at SCENE_DPI into folder (run in a fresh interpreter)."""
    rng = random.Random(seed)
    extreme = []
    for i in range(count):
        scene = random_scene(rng)
        extreme.append(_EXTREME[0])
        base = Path(folder) / f"s{i}"
        base.with_suffix(".png").write_bytes(scene.to_png(dpi=SCENE_DPI))
        base.with_suffix(".svg").write_text(scene.to_svg(dpi=SCENE_DPI), encoding="utf-8")
        base.with_suffix(".pdf").write_bytes(scene.to_pdf(dpi=SCENE_DPI))
    (Path(folder) / "extreme.json").write_text(json.dumps(extreme))


_NON_FINITE = re.compile(r"(?<![A-Za-z])(nan|inf)(?![A-Za-z])", re.IGNORECASE)


def _ink(rgb, level):
    return (255 - rgb.astype(int)).max(axis=2) > level


def _grow(mask, r):
    import numpy as np
    out = mask.copy()
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            shifted = np.zeros_like(mask)
            ys = slice(max(dy, 0), mask.shape[0] + min(dy, 0))
            yd = slice(max(-dy, 0), mask.shape[0] + min(-dy, 0))
            xs = slice(max(dx, 0), mask.shape[1] + min(dx, 0))
            xd = slice(max(-dx, 0), mask.shape[1] + min(-dx, 0))
            shifted[ys, xs] = mask[yd, xd]
            out |= shifted
    return out


def _stray_ink(ours, theirs):
    """Pixels where a document has ink that our raster has nowhere near."""
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    allowed = _grow(_ink(ours[:h, :w], 0), INK_REACH)
    return int((_ink(theirs[:h, :w], INK_LEVEL) & ~allowed).sum())


@pytest.mark.parametrize("batch", range(SCENE_BATCHES))
def test_random_scenes_draw_nothing_where_the_raster_draws_nothing(batch, tmp_path):
    import numpy as np
    from PIL import Image
    proc = subprocess.run([sys.executable, __file__, "--scenes", str(batch), str(SCENES_PER_BATCH),
                           str(tmp_path)], capture_output=True, text=True,
                          timeout=HANG_GUARD_SECONDS)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-4000:]}"
    names = [f"s{i}" for i in range(SCENES_PER_BATCH)]
    extreme = dict(zip(names, json.loads((tmp_path / "extreme.json").read_text())))
    ours = {n: np.asarray(Image.open(tmp_path / f"{n}.png").convert("RGB")) for n in names}
    svgs = {n: (tmp_path / f"{n}.svg").read_text(encoding="utf-8") for n in names}
    for n in names:
        for element in ET.fromstring(svgs[n]).iter():
            for key, value in element.attrib.items():
                if not key.endswith("href") and key != "font-family":
                    assert not _NON_FINITE.search(value), (n, element.tag, key, value)
        pdf = tmp_path / f"{n}.pdf"
        check = subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True, text=True,
                               timeout=120)
        assert check.returncode == 0, (n, check.stdout + check.stderr)
        page = subprocess.run(["pdftocairo", "-r", str(SCENE_DPI), "-png", "-singlefile", "-",
                               "-"], input=pdf.read_bytes(), capture_output=True, timeout=120)
        assert page.returncode == 0 and page.stdout, (n, page.stderr)
        if extreme[n]:
            continue
        pdf_rgb = np.asarray(Image.open(io.BytesIO(page.stdout)).convert("RGB"))
        assert _stray_ink(ours[n], pdf_rgb) == 0, (n, "pdf", svgs[n][:4000])
    if SANITIZED:
        return  # the browser does not run under the preloaded sanitizer runtime
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from svg_render import CHROMIUM, render_svgs
    if CHROMIUM is None:
        pytest.skip("scripts/install-deps installs Chromium")
    for n, shot in zip(names, render_svgs([svgs[n] for n in names], SCENE_DPI)):
        assert _stray_ink(ours[n], shot) == 0, (n, "svg", svgs[n][:4000])


if __name__ == "__main__" and sys.argv[1:2] == ["--scenes"]:
    _export_scenes(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
elif __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")  # numpy's overflow notes on hostile casts
    for entry in sys.argv[1:]:
        print("entry point:", entry, file=sys.stderr, flush=True)
        if entry.startswith("Scene."):
            _search_scene(entry.split(".", 1)[1])
        else:
            _search_function(entry)
