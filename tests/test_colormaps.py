"""The colormap and palette registry, colormaps built from stops, RGBA lookup
tables and bulk colour mapping; tables checked against the packages that
publish them (where installed) and against independent numpy formulas."""

import importlib.util
import math
import random
from pathlib import Path

import numpy as np
import pytest

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent


def load_generator():
    spec = importlib.util.spec_from_file_location("gen_colormaps", ROOT / "tools" / "gen_colormaps.py")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

GEN = load_generator()  # only its check rows and source readers; imports nothing heavy
CATEGORY_SIZES = {"perceptually_uniform": 5, "sequential": 69, "diverging": 27, "cyclic": 6,
                  "miscellaneous": 20}


def hex_rgb(h):
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


# --- registry ----------------------------------------------------------------

def test_check_rows_of_every_colormap():
    assert len(GEN.CHECKS) == 127
    for name, category, e0, e128, e255 in GEN.CHECKS:
        t = tw.colormap_table(name)
        assert len(t) == 256 and all(type(c) is tuple and len(c) == 3 for c in t)
        assert (t[0], t[128], t[255]) == (hex_rgb(e0), hex_rgb(e128), hex_rgb(e255)), name
        assert name in tw.list_colormaps(category)
        assert tw.colormap_table(name + "_r") == t[::-1]


def test_viridis_and_the_greys():
    v = tw.colormap_table("viridis")
    assert v[0] == (68, 1, 84) and v[-1] == (253, 231, 37)
    assert tw.colormap_table("viridis_r") == v[::-1]
    greys = tw.colormap_table("Greys")
    assert greys == tw.colormap_table("Grays") == tw.colormap_table("grays")
    assert greys[0] == (255, 255, 255) and greys[-1] == (0, 0, 0)
    gray = tw.colormap_table("gray")
    assert gray[0] == (0, 0, 0) and gray[-1] == (255, 255, 255)
    assert gray == tw.colormap_table("grey")
    gray_r = tw.colormap_table("gray_r")
    assert gray_r[127:129] == [(128, 128, 128), (127, 127, 127)]
    assert greys[127:129] == [(151, 151, 151), (149, 149, 149)]
    assert tw.colormap_table("gist_grey") == tw.colormap_table("gist_gray")
    assert tw.colormap_table("gist_yerg") == tw.colormap_table("gist_yarg")


@pytest.mark.parametrize("name", ["Viridis", "viridis_r_r", "_r", "r", "", "viridis ", "_rviridis",
                                  "viridis_R", "tab10", "viridis\0", "jet_r_r"])
def test_unregistered_names_give_none(name):
    assert tw.colormap_table(name) is None


def test_tables_are_fresh_lists():
    a = tw.colormap_table("magma")
    a[0] = None
    assert tw.colormap_table("magma")[0] == (0, 0, 4)


def test_list_colormaps():
    names = tw.list_colormaps()
    assert len(names) == 127 == len(set(names))
    assert names == sorted(names, key=lambda n: n.encode())
    assert tw.list_colormaps(None) == names
    assert tw.list_colormaps(category=None) == names
    by_category = []
    for cat, size in CATEGORY_SIZES.items():
        some = tw.list_colormaps(cat)
        assert len(some) == size, cat
        assert some == [n for n in names if n in some]  # registry order
        by_category += some
    assert sorted(by_category) == sorted(names)
    assert tw.list_colormaps("perceptually_uniform") == [
        "cividis", "inferno", "magma", "plasma", "viridis"]
    for word in ("Sequential", "", "sequential ", "all"):
        assert tw.list_colormaps(word) == []
    with pytest.raises(TypeError, match="argument 'category'"):
        tw.list_colormaps(1)


def test_palettes():
    names = tw.list_palettes()
    assert len(names) == 25 and names[:3] == ["Accent", "Dark2", "Paired"]
    assert names == [p[0] for p in GEN.PALETTE_CHECKS]
    for name, count, head, last in GEN.PALETTE_CHECKS:
        colours = tw.categorical_palette(name)
        assert len(colours) == count, name
        want = [hex_rgb(h) for h in head.split()]
        assert colours[:len(want)] == want, name
        if last:
            assert colours[-1] == hex_rgb(last)
    assert tw.categorical_palette("tab10")[0] == (31, 119, 180)
    for name in ("tab10_r", "Tab10", "viridis", ""):
        assert tw.categorical_palette(name) is None
    with pytest.raises(TypeError, match="argument 'name'"):
        tw.categorical_palette(None)


# Every table against the package that publishes it, at 256 samples.

def _needs(*modules):
    return pytest.mark.skipif(any(importlib.util.find_spec(m) is None for m in modules),
                              reason=f"needs {', '.join(modules)}")


def _names(prefix=None, exclude=()):
    out = []
    for name, *_ in GEN.CHECKS:
        if prefix and name.startswith(prefix) or not prefix and not name.startswith(exclude):
            out.append(name)
    return out


@_needs("matplotlib")
@pytest.mark.parametrize("name", _names(exclude=("cet_", "cmo_")))
def test_matplotlib_tables_equal_their_source(name):
    assert tw.colormap_table(name) == GEN.source_table(name)[0]


@_needs("colorcet")
@pytest.mark.parametrize("name", _names("cet_"))
def test_colorcet_tables_equal_their_source(name):
    assert tw.colormap_table(name) == GEN.source_table(name)[0]


@_needs("cmocean")
@pytest.mark.parametrize("name", _names("cmo_"))
def test_cmocean_tables_equal_their_source(name):
    assert tw.colormap_table(name) == GEN.source_table(name)[0]


@pytest.mark.parametrize("name", [p[0] for p in GEN.PALETTE_CHECKS])
def test_palettes_equal_their_source(name):
    needs = {"cet_": "colorcet", "sns_": "seaborn"}.get(name[:4], "matplotlib")
    if name != "okabe_ito" and importlib.util.find_spec(needs) is None:
        pytest.skip(f"needs {needs}")
    assert tw.categorical_palette(name) == GEN.source_palette(name)[0]


@_needs("matplotlib")
def test_matplotlib_sampling_of_a_map_with_another_size():
    # twilight has 510 entries: sampled evenly, as matplotlib samples it.
    import matplotlib
    cmap = matplotlib.colormaps["twilight"]
    assert cmap.N != 256
    ref = np.round(cmap(np.linspace(0, 1, 256))[:, :3] * 255).astype(int)
    assert tw.colormap_table("twilight") == [tuple(r) for r in ref.tolist()]


def test_metrics_rank_known_maps():
    # The perceptually uniform maps are more even and safer than jet.
    for good in ("viridis", "cividis", "plasma"):
        assert tw.perceptual_uniformity(tw.colormap_table(good)) < tw.perceptual_uniformity(
            tw.colormap_table("jet"))
    assert tw.cvd_safety_ratio(tw.colormap_table("cividis"), "deuteranopia") > 0.8


# --- colormaps from stops ----------------------------------------------------

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
SPACES = ["oklab", "lab", "linear", "srgb"]


def np_decode(v):
    v = np.asarray(v, dtype=float) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def np_bytes(g):
    return np.floor(np.clip(np.nan_to_num(g, nan=0.0), 0, 1) * 255 + 0.5).astype(int)


def np_encode(lin):
    lin = np.asarray(lin)
    return np.where(lin <= 0.0031308, 12.92 * lin, 1.055 * np.abs(lin) ** (1 / 2.4) - 0.055)


def np_table(stops, space):
    """Independent piecewise-linear interpolation in srgb or linear light
    (stops given in ascending, distinct positions)."""
    pos = np.array([p for p, _ in stops])
    cols = np.array([c for _, c in stops], dtype=float)
    coords = cols / 255.0 if space == "srgb" else np_decode(cols)
    x = np.arange(256) / 255.0
    out = np.stack([np.interp(x, pos, coords[:, k]) for k in range(3)], axis=1)
    return [tuple(r) for r in (np_bytes(out) if space == "srgb" else np_bytes(np_encode(out))).tolist()]


@pytest.mark.parametrize("space", SPACES)
@pytest.mark.parametrize("pos", [-3.0, 0.0, 0.4, 1.0, 7.5, math.inf, -math.inf])
def test_one_stop_fills_the_table(space, pos):
    c = (12, 200, 99)
    t = tw.colormap_table_from_stops([(pos, c)], space)
    assert len(t) == 256 and len(set(t)) == 1
    if space in ("srgb", "linear"):
        assert t[0] == c
    elif space == "oklab":
        assert t[0] == tw.oklab_to_srgb(tw.srgb_to_oklab(c))
    else:
        assert t[0] == tw.lab_to_srgb(tw.srgb_to_lab(c))


def test_black_to_white():
    srgb = tw.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "srgb")
    assert srgb == [(i, i, i) for i in range(256)]
    linear = tw.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "linear")
    assert linear[128][0] > srgb[128][0] + 40 and abs(linear[128][0] - 188) <= 1
    assert linear[0] == BLACK and linear[255] == WHITE


@pytest.mark.parametrize("space", ["srgb", "linear"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_interpolation_matches_numpy(space, seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 7)
    pos = sorted(rng.uniform(-0.2, 1.2) for _ in range(n))
    stops = [(p, tuple(rng.randrange(256) for _ in range(3))) for p in pos]
    ours = tw.colormap_table_from_stops(stops, space)
    ref = np_table(stops, space)
    # Entries whose exact value sits on a rounding boundary may differ by one.
    diff = np.abs(np.array(ours) - np.array(ref))
    assert diff.max() <= 1 and (diff == 0).mean() > 0.99


@pytest.mark.parametrize("space, to, back", [
    ("oklab", tw.srgb_to_oklab, tw.oklab_to_srgb),
    ("lab", tw.srgb_to_lab, tw.lab_to_srgb),
])
def test_perceptual_spaces_interpolate_componentwise(space, to, back):
    stops = [(0.0, (20, 40, 160)), (0.6, (250, 200, 30)), (1.0, (90, 10, 60))]
    t = tw.colormap_table_from_stops(stops, space)
    c = [to(col) for _, col in stops]
    for i in (0, 30, 77, 153, 154, 200, 255):
        x = i / 255
        k, p0, p1 = (0, 0.0, 0.6) if x <= 0.6 else (1, 0.6, 1.0)
        f = (x - p0) / (p1 - p0)
        expected = back(tuple(a + f * (b - a) for a, b in zip(c[k], c[k + 1])))
        assert t[i] == expected, i


@pytest.mark.parametrize("space", SPACES)
def test_stop_order_does_not_matter(space):
    stops = [(0.0, RED), (0.3, (10, 200, 40)), (0.55, BLUE), (1.0, WHITE)]
    want = tw.colormap_table_from_stops(stops, space)
    assert tw.colormap_table_from_stops(stops[::-1], space) == want
    assert tw.colormap_table_from_stops([stops[2], stops[0], stops[3], stops[1]], space) == want


def test_equal_positions_split_the_table():
    stops = [(0.0, RED), (0.5, GREEN), (0.5, BLUE), (1.0, WHITE)]
    t = tw.colormap_table_from_stops(stops, "srgb")
    assert t[127] == (np_table([(0.0, RED), (0.5, GREEN)], "srgb")[127])
    assert t[128] == (np_table([(0.5, BLUE), (1.0, WHITE)], "srgb")[128])
    # In the given order: the same pair swapped swaps the sides.
    t2 = tw.colormap_table_from_stops([(0.0, RED), (0.5, BLUE), (0.5, GREEN), (1.0, WHITE)], "srgb")
    assert t2[127][2] > 200 and t2[128][1] > 200


def test_ends_hold_outside_the_stops():
    t = tw.colormap_table_from_stops([(0.25, RED), (0.75, BLUE)], "oklab")
    assert t[:64] == [RED] * 64 and t[192:] == [BLUE] * 64
    assert t[64] != RED and t[191] != BLUE


@pytest.mark.parametrize("space", ["OKLAB", "hsv", "", "Lab", "sRGB", "linear "])
def test_unknown_spaces_are_oklab(space):
    stops = [(0.0, RED), (1.0, (0, 128, 255))]
    assert tw.colormap_table_from_stops(stops, space) == tw.colormap_table_from_stops(stops, "oklab")


def test_nan_positions_are_ordered_not_fatal():
    nan = float("nan")
    t = tw.colormap_table_from_stops([(nan, RED), (0.5, BLUE)], "srgb")
    assert t[:128] == [BLUE] * 128 and t[128:] == [RED] * 128  # +NaN sorts last
    t = tw.colormap_table_from_stops([(-nan, RED), (0.5, BLUE)], "srgb")
    assert t[-1] == BLUE and len(t) == 256
    assert len(tw.colormap_table_from_stops([(nan, RED)] * 3, "oklab")) == 256


def test_signed_zero_positions_sort_by_total_order():
    # -0.0 sorts before +0.0 whatever the given order, so entry 0 takes the
    # colour of the -0.0 stop.
    for stops in ([(0.0, RED), (-0.0, BLUE)], [(-0.0, BLUE), (0.0, RED)]):
        t = tw.colormap_table_from_stops(stops + [(1.0, WHITE)], "srgb")
        assert t[0] == BLUE


def test_many_stops_and_extreme_values():
    lut = tw.colormap_rgba_lut(tw.colormap_table("gray"), 1.0)
    many = [(i / 9999, (i % 256, 0, 255 - i % 256)) for i in range(10 ** 4)]
    assert len(tw.colormap_table_from_stops(many, "oklab")) == 256
    diff = np.abs(np.array(tw.colormap_table_from_stops(many, "srgb")) - np.array(np_table(many, "srgb")))
    assert diff.max() <= 1
    assert tw.map_colors([1e300, -1e300, 5e-324], lut, 0.0, 1.0, "linear") == [
        (255, 255, 255, 255), (0, 0, 0, 255), (0, 0, 0, 255)]


def test_no_stops_is_a_value_error():
    with pytest.raises(ValueError) as info:
        tw.colormap_table_from_stops([], "oklab")
    assert str(info.value) == "table_from_stops needs at least one stop"


@pytest.mark.parametrize("stops, exc, words", [
    ("0.5", TypeError, "Can't extract `str` to `Vec`"),
    ([(0.0, RED, 1)], TypeError, "expected tuple of length 2, but got tuple of length 3"),
    ([[0.0, RED]], TypeError, "'list' object is not an instance of 'tuple'"),
    ([("0", RED)], TypeError, None),
    ([(0.0, [255, 0, 0])], TypeError, None),
    ([(0.0, (256, 0, 0))], OverflowError, None),
    (iter([(0.0, RED)]), TypeError, "is not an instance of 'Sequence'"),
])
def test_bad_stops(stops, exc, words):
    with pytest.raises(exc) as info:
        tw.colormap_table_from_stops(stops, "oklab")
    if words:
        assert words in str(info.value)
    if exc is TypeError:
        assert str(info.value).startswith("argument 'stops': ")


def test_stop_positions_convert_like_floats():
    from fractions import Fraction
    a = tw.colormap_table_from_stops([(0, RED), (Fraction(1, 2), BLUE), (np.float32(1), WHITE)], "lab")
    b = tw.colormap_table_from_stops([(0.0, RED), (0.5, BLUE), (1.0, WHITE)], "lab")
    assert a == b


# --- RGBA lookup tables ------------------------------------------------------

@pytest.mark.parametrize("alpha, byte", [(0.5, 128), (2.0, 255), (-1.0, 0), (1.0, 255), (0.0, 0),
                                         (0.25, 64), (math.nan, 0), (math.inf, 255), (1, 255)])
def test_lut_alpha(alpha, byte):
    table = tw.colormap_table("plasma")
    lut = tw.colormap_rgba_lut(table, alpha)
    assert type(lut) is bytes and len(lut) == 1024
    a = np.frombuffer(lut, dtype=np.uint8).reshape(256, 4)
    assert (a[:, 3] == byte).all()
    assert a[:, :3].tolist() == [list(c) for c in table]


@pytest.mark.parametrize("n", [0, 1, 255, 257, 512])
def test_lut_needs_256_entries(n):
    with pytest.raises(ValueError, match="^colormap_rgba_lut needs exactly 256 entries$"):
        tw.colormap_rgba_lut([(1, 2, 3)] * n, 1.0)


def test_lut_converts_table_before_alpha():
    with pytest.raises(TypeError, match="argument 'table'"):
        tw.colormap_rgba_lut([(1, 2)] * 256, "x")
    with pytest.raises(TypeError, match="argument 'alpha'"):
        tw.colormap_rgba_lut([(1, 2, 3)] * 256, "x")


# --- map_colors --------------------------------------------------------------

def np_map(values, lut, vmin, vmax, norm):
    """Independent reference: transform, normalise, roundf(u * 255) in float32."""
    v = np.asarray(values, dtype=float)
    with np.errstate(all="ignore"):
        f = {"linear": lambda x: x, "log": lambda x: np.where(x > 0, np.log10(x), np.nan)}[norm]
        t, lo, hi = f(v), f(np.float64(vmin)), f(np.float64(vmax))
        span = hi - lo if lo < hi else 1.0
        u = np.clip((t - lo) / span, 0.0, 1.0)
        x = u.astype(np.float32) * np.float32(255)
    idx = np.where(x > 0, np.floor(x.astype(np.float64) + 0.5), 0).astype(int)
    table = np.frombuffer(bytes(lut), dtype=np.uint8).reshape(-1, 4)
    out = table[np.clip(idx, 0, 255)]
    out[~np.isfinite(t)] = 0
    return [tuple(r) for r in out.tolist()]


@pytest.mark.parametrize("norm, vmin, vmax", [("linear", -2.0, 3.0), ("linear", 0.0, 1.0),
                                              ("log", 0.01, 100.0), ("linear", 5.0, -5.0)])
def test_map_colors_matches_numpy(norm, vmin, vmax):
    rng = np.random.default_rng(4)
    values = np.concatenate([rng.uniform(-4, 4, 3000), 10 ** rng.uniform(-3, 3, 3000),
                             [np.nan, np.inf, -np.inf, 0.0, -1.0, vmin, vmax]])
    lut = tw.colormap_rgba_lut(tw.colormap_table("turbo"), 0.8)
    ours = tw.map_colors(values, lut, vmin, vmax, norm)
    assert ours == np_map(values, lut, vmin, vmax, norm)
    assert tw.map_colors(values.tolist(), lut, vmin, vmax, norm) == ours
    assert all(type(c) is tuple and len(c) == 4 for c in ours[:10])


@pytest.mark.parametrize("norm", ["linear", "log", "symlog", "symlog:0.5", "logit", "whatever"])
def test_non_finite_values_are_transparent(norm):
    lut = tw.colormap_rgba_lut(tw.colormap_table("viridis"), 1.0)
    assert tw.map_colors([math.nan, math.inf, -math.inf], lut, 0.1, 0.9, norm) == [(0, 0, 0, 0)] * 3


def test_map_colors_cases():
    lut = tw.colormap_rgba_lut(tw.colormap_table("gray"), 1.0)
    assert tw.map_colors([0.0, -1.0, 10.0], lut, 1.0, 100.0, "log") == [
        (0, 0, 0, 0), (0, 0, 0, 0), (128, 128, 128, 255)]
    # vmin = vmax: one unit above is the top entry, vmin itself the bottom.
    assert tw.map_colors([3.0, 4.0, 9.0, 2.0], lut, 3.0, 3.0, "linear") == [
        (0, 0, 0, 255), (255, 255, 255, 255), (255, 255, 255, 255), (0, 0, 0, 255)]
    assert tw.map_colors([], lut, 0.0, 1.0, "linear") == []
    assert tw.map_colors(np.array([]), list(lut), 0.0, 1.0, "linear") == []
    assert tw.map_colors([0.5], bytearray(lut), 0.0, 1.0, "linear") == [(128, 128, 128, 255)]


def test_map_colors_with_a_short_lut():
    lut = bytes([9, 8, 7, 6])
    assert tw.map_colors([0.0, -5.0, math.nan], lut, 0.0, 1.0, "linear") == [
        (9, 8, 7, 6), (9, 8, 7, 6), (0, 0, 0, 0)]
    with pytest.raises(ValueError, match="^lookup table too short for its index$"):
        tw.map_colors([0.0, 0.5, 1.0], lut, 0.0, 1.0, "linear")


@pytest.mark.parametrize("args, name", [
    (("x", b"\0" * 1024, 0.0, 1.0, "linear"), "values"),
    (([1.0], "lut", 0.0, 1.0, "linear"), "lut"),
    (([1.0], b"\0" * 1024, "0", 1.0, "linear"), "vmin"),
    (([1.0], b"\0" * 1024, 0.0, None, "linear"), "vmax"),
    (([1.0], b"\0" * 1024, 0.0, 1.0, None), "norm"),
])
def test_map_colors_argument_errors(args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}'"):
        tw.map_colors(*args)
    with pytest.raises(TypeError, match="missing"):
        tw.map_colors([1.0], b"\0" * 1024, 0.0, 1.0)


def test_map_colors_large_input_shares_colours():
    lut = tw.colormap_rgba_lut(tw.colormap_table("viridis"), 1.0)
    values = np.linspace(0, 1, 10 ** 6)
    out = tw.map_colors(values, lut, 0.0, 1.0, "linear")
    assert len(out) == 10 ** 6 and out[0] == (68, 1, 84, 255) and out[-1] == (253, 231, 37, 255)
    assert len({id(c) for c in out}) == 256


# --- module surface ----------------------------------------------------------

@pytest.mark.parametrize("name, doc", [
    ("colormap_table", "A built-in colormap's exact 256-entry RGB table (`_r` suffix reverses it). "
                       "`None` if `name` is not registered."),
    ("categorical_palette",
     "A built-in categorical/qualitative palette's colors by name (`None` if unregistered)."),
    ("list_palettes", "Names of built-in categorical/qualitative palettes."),
])
def test_doc_strings(name, doc):
    assert getattr(tw, name).__doc__.startswith(doc + "\n\n")


def test_doc_string_openings():
    assert tw.list_colormaps.__doc__.startswith(
        "Names of built-in continuous colormaps, optionally filtered to one category")
    for word in CATEGORY_SIZES:
        assert word in tw.list_colormaps.__doc__
    assert tw.colormap_table_from_stops.__doc__.startswith(
        "Build a 256-entry RGB table from `(position, color)` stops, interpolated in `space`")
    assert tw.colormap_rgba_lut.__doc__.startswith(
        "Alpha-scale a 256-entry RGB table into a draw-ready 1024-byte RGBA LUT")


def test_registration_order():
    order = [n for n in vars(tw) if not n.startswith("__")]
    assert order.index("histogram") + 1 == order.index("map_colors")
    block = ["colormap_table", "colormap_table_from_stops", "categorical_palette",
             "list_colormaps", "list_palettes", "colormap_rgba_lut", "srgb_to_oklab"]
    at = order.index(block[0])
    assert order[at:at + len(block)] == block
    assert order.index("hexbin") < at
