"""Every entry point under generated arguments: well-typed values with hostile
numbers (NaN, infinities, 1e300, zero, negative sizes), odd strings and
wrong kinds. A call may return or raise one of the documented exceptions;
anything else fails, and so does a crash or a hang.

Each entry point is searched in a fresh interpreter (this file run as a
script), so a crash fails its own test instead of killing the run.

Arguments are drawn by parameter name from ARGUMENTS; a parameter without a
row gets values from the hostile pool of every kind. A new entry point is
covered as soon as it is registered; give its new parameter names rows here
(and scene builders their place in SCENE_BUILDERS) so that it is reached
with well-typed values too.
"""

import inspect
import math
import subprocess
import sys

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


@pytest.mark.parametrize("entries", _entry_points())
def test_entry_points_survive_generated_arguments(entries):
    proc = subprocess.run([sys.executable, __file__, *entries.split()], capture_output=True,
                          text=True, timeout=HANG_GUARD_SECONDS)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-4000:]}"


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")  # numpy's overflow notes on hostile casts
    for entry in sys.argv[1:]:
        print("entry point:", entry, file=sys.stderr, flush=True)
        if entry.startswith("Scene."):
            _search_scene(entry.split(".", 1)[1])
        else:
            _search_function(entry)
