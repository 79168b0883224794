"""Colour spaces, colour-vision deficiency and colormap metrics, checked against
published values, colour-science and independent numpy formulas."""

import math
import random

import numpy as np
import pytest

import _tarnwick_core as tw

colour = pytest.importorskip("colour")

BYTE_TO_FLOAT = [
    tw.srgb_to_oklab, tw.srgb_to_oklch, tw.srgb_to_lab, tw.srgb_to_xyz,
    tw.srgb_to_linear, tw.srgb_to_cam16ucs,
]
FLOAT_TO_BYTE = [
    tw.oklab_to_srgb, tw.oklch_to_srgb, tw.lab_to_srgb, tw.xyz_to_srgb,
    tw.linear_to_srgb, tw.cam16ucs_to_srgb,
]


def random_bytes(n, seed):
    rng = random.Random(seed)
    return [tuple(rng.randrange(256) for _ in range(3)) for _ in range(n)]


# Independent numpy versions of the published formulas.

def np_decode(rgb):
    v = np.asarray(rgb, dtype=float) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def np_encode_bytes(lin):
    lin = np.asarray(lin, dtype=float)
    with np.errstate(invalid="ignore"):
        g = np.where(lin <= 0.0031308, 12.92 * lin, 1.055 * np.abs(lin) ** (1 / 2.4) - 0.055)
    g = np.nan_to_num(np.clip(g, 0.0, 1.0), nan=0.0) * 255.0
    return np.floor(g + 0.5).astype(int)  # g >= 0: half away from zero


SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
WHITE = np.array([0.95047, 1.0, 1.08883])


# --- published references -------------------------------------------------

# Oklab of the sRGB primaries as published with the Oklab reference code.
OKLAB_PRIMARIES = [
    ((255, 0, 0), (0.627955, 0.224863, 0.125846)),
    ((0, 255, 0), (0.866440, -0.233888, 0.179498)),
    ((0, 0, 255), (0.452014, -0.032457, -0.311528)),
]


@pytest.mark.parametrize("rgb, lab", OKLAB_PRIMARIES)
def test_oklab_of_primaries_matches_published_values(rgb, lab):
    assert tw.srgb_to_oklab(rgb) == pytest.approx(lab, abs=1e-6)


def test_oklab_and_oklch_agree_with_colour_science():
    colours = random_bytes(300, 1) + [(255, 255, 255), (0, 0, 0), (128, 128, 128)]
    ref = colour.XYZ_to_Oklab(colour.sRGB_to_XYZ(np.array(colours) / 255.0))
    ours = np.array([tw.srgb_to_oklab(c) for c in colours])
    # colour-science derives its XYZ-side matrices differently; agreement is
    # to about 1e-4 rather than to the last digit.
    np.testing.assert_allclose(ours, ref, atol=2e-4)
    for c, (L, a, b) in zip(colours, ours):
        Lc, chroma, hue = tw.srgb_to_oklch(c)
        assert Lc == L
        assert chroma == pytest.approx(math.hypot(a, b), abs=1e-12)
        if chroma > 1e-4:
            assert hue == pytest.approx(math.degrees(math.atan2(b, a)) % 360.0, abs=1e-9)


def test_lab_and_xyz_agree_with_colour_science():
    colours = random_bytes(300, 2)
    lin = np_decode(colours)
    xyz = lin @ SRGB_TO_XYZ.T
    np.testing.assert_allclose([tw.srgb_to_xyz(c) for c in colours], xyz, atol=1e-12)
    lab = colour.XYZ_to_Lab(xyz, illuminant=colour.XYZ_to_xy(WHITE))
    np.testing.assert_allclose([tw.srgb_to_lab(c) for c in colours], lab, atol=1e-9)
    np.testing.assert_allclose([tw.srgb_to_linear(c) for c in colours], lin, atol=1e-15)


def cam16ucs_reference(colours):
    """colour-science's CAM16 then CAM16-UCS, under L_A 40, Y_b 20, average
    surround, degree of adaptation computed (illuminant not discounted)."""
    xyz = np.minimum(np_decode(colours) @ SRGB_TO_XYZ.T, WHITE) * 100.0
    spec = colour.XYZ_to_CAM16(
        xyz, WHITE * 100.0, 40.0, 20.0,
        colour.VIEWING_CONDITIONS_CAM16["Average"], discount_illuminant=False)
    jmh = np.stack([spec.J, spec.M, spec.h], axis=-1)
    jab = colour.JMh_CAM16_to_CAM16UCS(jmh)
    return jab


def to_jab(ucs):
    j, m, h = ucs
    return (j, m * math.cos(math.radians(h)), m * math.sin(math.radians(h)))


def test_cam16ucs_matches_colour_science():
    colours = random_bytes(400, 3) + [(255, 255, 255), (128, 128, 128), (1, 2, 3)]
    ref = cam16ucs_reference(colours)
    ours = [tw.srgb_to_cam16ucs(c) for c in colours]
    np.testing.assert_allclose([to_jab(u) for u in ours], ref, atol=1e-6)
    for (j, m, h), (rj, ra, rb) in zip(ours, ref):
        assert m == pytest.approx(math.hypot(ra, rb), abs=1e-6)
        if m > 1.0:
            dh = (h - math.degrees(math.atan2(rb, ra))) % 360.0
            assert min(dh, 360.0 - dh) < 1e-6


def test_cam16ucs_inverse_matches_colour_science_and_round_trips():
    colours = random_bytes(200, 4)
    for c in colours:
        assert tw.cam16ucs_to_srgb(tw.srgb_to_cam16ucs(c)) == c
    # Points that are not the image of a byte triple: the inverse agrees with
    # colour-science's inverse model, to the byte.
    rng = np.random.default_rng(5)
    jab = np.column_stack([rng.uniform(5, 95, 200), rng.uniform(-20, 20, 200),
                           rng.uniform(-20, 20, 200)])
    jmh = colour.CAM16UCS_to_JMh_CAM16(jab)
    spec = colour.CAM_Specification_CAM16(J=jmh[:, 0], M=jmh[:, 1], h=jmh[:, 2])
    xyz = colour.CAM16_to_XYZ(spec, WHITE * 100.0, 40.0, 20.0,
                              colour.VIEWING_CONDITIONS_CAM16["Average"],
                              discount_illuminant=False) / 100.0
    lin = xyz @ np.linalg.inv(SRGB_TO_XYZ).T
    expected = np_encode_bytes(lin)
    ucs = [(j, math.hypot(a, b), math.degrees(math.atan2(b, a)) % 360.0) for j, a, b in jab]
    ours = np.array([tw.cam16ucs_to_srgb(u) for u in ucs])
    # A channel landing within 1e-6 of a rounding boundary may go either way.
    assert np.abs(ours - expected).max() <= 1
    assert (ours == expected).mean() > 0.99


# --- edge cases --------------------------------------------------------------

def test_white_and_black():
    L, a, b = tw.srgb_to_lab((255, 255, 255))
    assert L == 100.0 and abs(a) < 0.01 and abs(b) < 0.01
    assert tw.srgb_to_lab((0, 0, 0)) == (0.0, 0.0, 0.0)
    assert tw.srgb_to_xyz((255, 255, 255)) == (0.95047, 1.0, 1.08883)
    assert tw.srgb_to_linear((255, 255, 255)) == (1.0, 1.0, 1.0)
    assert tw.srgb_to_oklab((255, 255, 255))[0] == pytest.approx(1.0, abs=1e-7)
    J, M, h = tw.srgb_to_cam16ucs((255, 255, 255))
    assert J == pytest.approx(100.0, abs=1e-3) and M < 3
    assert tw.srgb_to_cam16ucs((0, 0, 0))[0] == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize("fn, arg, expected", [
    (tw.lab_to_srgb, (50, 200, 0), (255, 0, 130)),
    (tw.lab_to_srgb, (100, 0, 0), (255, 255, 255)),
    (tw.lab_to_srgb, (-20, 0, 0), (0, 0, 0)),
    (tw.oklab_to_srgb, (2.0, 0.0, 0.0), (255, 255, 255)),
    (tw.oklab_to_srgb, (0.5, 0.4, 0.4), (255, 0, 0)),
    (tw.xyz_to_srgb, (0.95047, 1.0, 1.08883), (255, 255, 255)),
    (tw.linear_to_srgb, (0.5, 0.0, 1.0), (188, 0, 255)),
    (tw.linear_to_srgb, (-1.0, 2.0, 0.0031308), (0, 255, 10)),
    (tw.linear_to_srgb, (math.nan, math.inf, -math.inf), (0, 255, 0)),
    (tw.lab_to_srgb, (math.nan, 0.0, 0.0), (0, 0, 0)),
    (tw.oklch_to_srgb, (0.6, math.nan, 30.0), tw.oklch_to_srgb((0.6, 0.0, 0.0))),
    (tw.cam16ucs_to_srgb, (0.0, 50.0, 120.0), (0, 0, 0)),
    (tw.cam16ucs_to_srgb, (0.0, 0.0, 0.0), (0, 0, 0)),
    (tw.cam16ucs_to_srgb, (0.0, 1e300, -7.0), (0, 0, 0)),
])
def test_float_to_byte_cases(fn, arg, expected):
    assert fn(arg) == expected


@pytest.mark.parametrize("L", [0.0, 0.3, 0.75, 1.0])
@pytest.mark.parametrize("hue", [0.0, 45.0, 200.0, -90.0])
def test_negative_chroma_is_grey(L, hue):
    grey = tw.oklch_to_srgb((L, -0.2, hue))
    assert grey == tw.oklch_to_srgb((L, 0.0, 0.0))
    assert grey[0] == grey[1] == grey[2]


def test_hues_stay_in_range():
    colours = random_bytes(2000, 6) + [(g, g, g) for g in range(256)] + [
        (255, 0, 0), (255, 0, 1), (255, 1, 0), (0, 0, 255), (1, 0, 0)]
    for c in colours:
        for fn in (tw.srgb_to_oklch, tw.srgb_to_cam16ucs):
            h = fn(c)[2]
            assert 0.0 <= h < 360.0, (fn, c, h)
        assert tw.srgb_to_oklch(c)[1] >= 0.0
        J, M, _ = tw.srgb_to_cam16ucs(c)
        assert 0.0 <= J <= 100.0 and M >= 0.0


def test_distance_is_symmetric_zero_on_diagonal_and_matches_reference():
    colours = random_bytes(100, 7) + [(0, 0, 0), (255, 255, 255)]
    for c in colours:
        assert tw.cam16ucs_distance(c, c) == 0.0
    pairs = list(zip(colours, colours[1:] + colours[:1]))
    jab = {c: v for c, v in zip(colours, cam16ucs_reference(colours))}
    for a, b in pairs:
        d = tw.cam16ucs_distance(a, b)
        assert d == tw.cam16ucs_distance(b, a)
        assert d == pytest.approx(np.linalg.norm(jab[a] - jab[b]), abs=1e-6)


@pytest.mark.parametrize("c", random_bytes(40, 8) + [(0, 0, 0), (255, 255, 255), (0, 0, 1)])
def test_byte_round_trips(c):
    assert tw.lab_to_srgb(tw.srgb_to_lab(c)) == c
    assert tw.oklab_to_srgb(tw.srgb_to_oklab(c)) == c
    assert tw.oklch_to_srgb(tw.srgb_to_oklch(c)) == c
    assert tw.xyz_to_srgb(tw.srgb_to_xyz(c)) == c
    assert tw.linear_to_srgb(tw.srgb_to_linear(c)) == c
    assert tw.cam16ucs_to_srgb(tw.srgb_to_cam16ucs(c)) == c


# --- argument conversion -----------------------------------------------------

@pytest.mark.parametrize("fn", BYTE_TO_FLOAT + [tw.cam16ucs_distance])
@pytest.mark.parametrize("arg, exc, words", [
    ([1, 2, 3], TypeError, "'list' object is not an instance of 'tuple'"),
    ((1, 2), TypeError, "expected tuple of length 3, but got tuple of length 2"),
    ((256, 0, 0), OverflowError, "out of range integral type conversion attempted"),
    ((-1, 0, 0), OverflowError, None),
    ((1.0, 0, 0), TypeError, None),
    (None, TypeError, "'None' is not an instance of 'tuple'"),
])
def test_byte_triples_are_checked(fn, arg, exc, words):
    args = (arg, (0, 0, 0)) if fn is tw.cam16ucs_distance else (arg,)
    with pytest.raises(exc) as info:
        fn(*args)
    if words:
        assert words in str(info.value)
    if exc is TypeError:
        assert str(info.value).startswith("argument '")


@pytest.mark.parametrize("fn", FLOAT_TO_BYTE)
def test_float_triples_accept_numbers_and_refuse_strings(fn):
    from fractions import Fraction
    assert fn((np.float64(0.5), 0, Fraction(1, 4))) == fn((0.5, 0.0, 0.25))
    with pytest.raises(TypeError, match="^argument '"):
        fn(("0.5", 0.0, 0.0))
    with pytest.raises(TypeError, match="expected tuple of length 3"):
        fn((0.5, 0.0, 0.0, 1.0))


# --- colour-vision deficiency ------------------------------------------------

MACHADO = {
    "protanopia": [[0.152286, 1.052583, -0.204868], [0.114503, 0.786281, 0.099216],
                   [-0.003882, -0.048116, 1.051998]],
    "deuteranopia": [[0.367322, 0.860646, -0.227968], [0.280085, 0.672501, 0.047413],
                     [-0.011820, 0.042940, 0.968881]],
    "tritanopia": [[1.255528, -0.076749, -0.178779], [-0.078411, 0.930809, 0.147602],
                   [0.004733, 0.691367, 0.303900]],
}


@pytest.mark.parametrize("kind", sorted(MACHADO))
def test_simulate_cvd_matches_numpy(kind):
    colours = random_bytes(500, 9) + [(255, 255, 255), (0, 0, 0), (255, 0, 0), (0, 0, 255)]
    expected = np_encode_bytes(np_decode(colours) @ np.array(MACHADO[kind]).T)
    ours = np.array([tw.simulate_cvd(c, kind) for c in colours])
    np.testing.assert_array_equal(ours, expected)
    assert all(abs(v - 255) <= 2 for v in tw.simulate_cvd((255, 255, 255), kind))


@pytest.mark.filterwarnings("ignore::colour.utilities.ColourUsageWarning")
def test_simulate_cvd_agrees_with_colour_science_machado():
    colours = np.array(random_bytes(100, 10))
    for kind, name in [("protanopia", "Protanomaly"), ("deuteranopia", "Deuteranomaly"),
                       ("tritanopia", "Tritanomaly")]:
        m = colour.matrix_cvd_Machado2009(name, 1.0)
        expected = np_encode_bytes(np_decode(colours) @ m.T)
        ours = np.array([tw.simulate_cvd(tuple(c), kind) for c in colours])
        assert np.abs(ours - expected).max() <= 1


@pytest.mark.parametrize("kind, words", [
    ("Protanopia", 'unknown CVD kind "Protanopia"'),
    ("", 'unknown CVD kind ""'),
    ('a"b\\c\n', 'unknown CVD kind "a\\"b\\\\c\\n"'),
    ("deutéranopia", 'unknown CVD kind "deutéranopia"'),
])
def test_unknown_cvd_kind(kind, words):
    for call in (lambda: tw.simulate_cvd((1, 2, 3), kind),
                 lambda: tw.cvd_safety_ratio([(1, 2, 3)] * 3, kind),
                 lambda: tw.cvd_safety_ratio([], kind)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == words


def reference_safety_ratio(table, kind):
    n = len(table)
    idx = range(n) if n <= 16 else [(n - 1) * k // 15 for k in range(16)]
    samples = [table[i] for i in idx]

    def min_dist(cs):
        jab = cam16ucs_reference(cs)
        d = [np.linalg.norm(jab[i] - jab[j]) for i in range(len(cs)) for j in range(i + 1, len(cs))]
        return min(d)

    d0 = min_dist(samples)
    if d0 <= 1e-9:
        return 1.0
    sim = [tuple(v) for v in np_encode_bytes(np_decode(samples) @ np.array(MACHADO[kind]).T)]
    return min(max(min_dist(sim) / d0, 0.0), 1.0)


def ramp(n, f):
    return [f(i / (n - 1)) for i in range(n)]


def red_green(t):
    return (round(255 * (1 - t)), round(255 * t), 0)


def grey(t):
    return (round(255 * t),) * 3


@pytest.mark.parametrize("table", [
    ramp(256, red_green), ramp(256, grey), ramp(300, lambda t: (round(255 * t), 40, round(255 * (1 - t)))),
    ramp(5, red_green), random_bytes(16, 11), random_bytes(17, 12),
])
@pytest.mark.parametrize("kind", sorted(MACHADO))
def test_cvd_safety_ratio_matches_reference(table, kind):
    ours = tw.cvd_safety_ratio(table, kind)
    assert 0.0 <= ours <= 1.0
    assert ours == pytest.approx(reference_safety_ratio(table, kind), abs=1e-6)


def test_cvd_safety_ratio_samples_16_entries():
    # Only entries 0, 17, ..., 255 count: scrambling the others changes nothing.
    table = ramp(256, red_green)
    samples = set(range(0, 256, 17))
    scrambled = [c if i in samples else (i % 7, 255, i % 5) for i, c in enumerate(table)]
    for kind in MACHADO:
        assert tw.cvd_safety_ratio(scrambled, kind) == tw.cvd_safety_ratio(table, kind)
    # Red-green is the classic failure for the red-green deficiencies only.
    assert tw.cvd_safety_ratio(table, "deuteranopia") < 0.5
    assert tw.cvd_safety_ratio(ramp(256, grey), "deuteranopia") > 0.9


@pytest.mark.parametrize("kind", sorted(MACHADO))
def test_cvd_safety_ratio_edge_tables(kind):
    assert tw.cvd_safety_ratio([(0, 0, 0), (255, 255, 255)], kind) > 0.95
    assert tw.cvd_safety_ratio([(10, 20, 30), (200, 0, 0), (10, 20, 30)], kind) == 1.0
    assert math.isnan(tw.cvd_safety_ratio([], kind))
    assert tw.cvd_safety_ratio([(10, 20, 30)], kind) == 1.0


def test_perceptual_uniformity():
    assert tw.perceptual_uniformity([(0, 0, 0), (255, 255, 255)]) == 0.0
    assert tw.perceptual_uniformity([(40, 50, 60)] * 100) == 0.0
    assert tw.perceptual_uniformity([]) == 0.0
    # Alternating colours: every step has the same size.
    assert tw.perceptual_uniformity([(255, 0, 0), (0, 0, 255)] * 50) == pytest.approx(0.0, abs=1e-12)
    for table in (ramp(256, red_green), ramp(256, grey), random_bytes(50, 13)):
        jab = cam16ucs_reference(table)
        d = np.linalg.norm(np.diff(jab, axis=0), axis=1)
        assert tw.perceptual_uniformity(table) == pytest.approx(d.std() / d.mean(), abs=1e-6)


def test_tables_are_read_as_sequences_of_byte_triples():
    with pytest.raises(TypeError, match="argument 'table'"):
        tw.perceptual_uniformity([(0, 0, 0), [1, 2, 3]])
    with pytest.raises(TypeError, match="argument 'table'"):
        tw.cvd_safety_ratio(iter([(0, 0, 0)]), "protanopia")
    big = [(i % 256, 0, 0) for i in range(10 ** 5)]
    assert tw.perceptual_uniformity(big) >= 0.0
    assert 0.0 <= tw.cvd_safety_ratio(big, "tritanopia") <= 1.0


# --- module surface ----------------------------------------------------------

COLOUR_FUNCTIONS = [
    "srgb_to_oklab", "oklab_to_srgb", "srgb_to_oklch", "oklch_to_srgb", "srgb_to_lab",
    "lab_to_srgb", "srgb_to_xyz", "xyz_to_srgb", "srgb_to_linear", "linear_to_srgb",
    "srgb_to_cam16ucs", "cam16ucs_to_srgb", "cam16ucs_distance", "simulate_cvd",
    "cvd_safety_ratio", "perceptual_uniformity",
]


def test_colour_functions_are_registered_in_order_after_the_font_functions():
    order = [n for n in vars(tw) if not n.startswith("__")]
    positions = [order.index(n) for n in COLOUR_FUNCTIONS]
    assert positions == sorted(positions)
    assert order.index("body_font_bytes") < positions[0]
    assert positions[-1] == positions[0] + len(COLOUR_FUNCTIONS) - 1


@pytest.mark.parametrize("name, doc", [
    ("srgb_to_lab", "sRGB -> CIELAB (D65), `L*` in `[0, 100]`."),
    ("lab_to_srgb", "CIELAB (D65) -> sRGB bytes."),
    ("srgb_to_xyz", "sRGB -> CIE 1931 XYZ (D65 white point, `Y` in `[0, 1]`)."),
    ("xyz_to_srgb", "CIE 1931 XYZ (D65) -> sRGB bytes."),
    ("oklab_to_srgb", "Oklab -> sRGB bytes (out-of-gamut input is clipped per channel)."),
    ("srgb_to_oklch", "sRGB -> Oklch (`L` in `[0, 1]`, `chroma` >= 0, `hue` degrees)."),
    ("oklch_to_srgb", "Oklch -> sRGB bytes."),
    ("srgb_to_linear", "Encoded (gamma) sRGB -> linear-light sRGB (each component `[0, 1]`)."),
    ("linear_to_srgb", "Linear-light sRGB -> encoded (gamma) sRGB bytes."),
    ("cam16ucs_to_srgb", "CAM16-UCS (Jmh form) -> sRGB bytes."),
    ("cam16ucs_distance", "Perceptual (CAM16-UCS) distance between two sRGB colors."),
])
def test_doc_strings(name, doc):
    assert getattr(tw, name).__doc__.startswith(doc + "\n\n")


@pytest.mark.parametrize("name, params", [
    ("srgb_to_oklab", ["rgb"]), ("oklab_to_srgb", ["lab"]), ("oklch_to_srgb", ["lch"]),
    ("xyz_to_srgb", ["xyz"]), ("linear_to_srgb", ["rgb"]), ("cam16ucs_to_srgb", ["ucs"]),
    ("cam16ucs_distance", ["a", "b"]), ("simulate_cvd", ["rgb", "kind"]),
    ("cvd_safety_ratio", ["table", "kind"]), ("perceptual_uniformity", ["table"]),
])
def test_signatures_and_keywords(name, params):
    import inspect
    assert list(inspect.signature(getattr(tw, name)).parameters) == params
    assert tw.simulate_cvd(kind="tritanopia", rgb=(255, 255, 255)) == tw.simulate_cvd(
        (255, 255, 255), "tritanopia")
