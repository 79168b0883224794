"""Math typesetting: markup parsing, layout geometry and glyph choice.

Expected widths and heights come from the font files themselves, read with
fontTools (advances, outline bounds, MATH constants); rendered pictures are
decoded with Pillow.
"""

import io
import math
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from mathfonts import (DEJAVU, FIRA, MATH_FONT, ROOT, SIZE, STIX, advance, constant, font,
                       measure, upem, width)

CORPUS = [line for line in (ROOT / "tests" / "data" / "math_corpus.txt").read_text().splitlines()
          if line and not line.startswith("#")]


def y_bounds(name, cp):
    f = font(name)
    gname = f.getBestCmap()[cp]
    if "glyf" in f:
        g = f["glyf"][gname]
        g.recalcBounds(f["glyf"])
        return g.yMin, g.yMax
    from fontTools.pens.boundsPen import BoundsPen
    pen = BoundsPen(f.getGlyphSet())
    f.getGlyphSet()[gname].draw(pen)
    return pen.bounds[1], pen.bounds[3]


def has_char(name, cp):
    return cp in font(name).getBestCmap()


def render(texts, size=SIZE, dpi=144.0, color=(0, 0, 0, 255), page=(300, 60)):
    s = tw.Scene(*page)
    for i, t in enumerate(texts):
        s.add_math(10, 30 + 40 * i, t, size, color)
    return np.asarray(Image.open(io.BytesIO(s.to_png(dpi=dpi))).convert("RGBA"))


# --- markup -------------------------------------------------------------------

def test_strings_without_math_are_plain_text():
    s = tw.Scene(10, 10)
    for text in ["no dollar \\alpha_x", "a\\$b"]:
        plain = text.replace("\\$", "$") if "$" in text else text
        assert s.measure_math(text, SIZE)[0] == pytest.approx(s.measure_text(plain, SIZE), abs=1e-4)
        assert s.math_unknown_commands(text, SIZE) == []
    joined = width("$x$") + s.measure_text(" and ", SIZE) + width("$y$")
    assert width("$x$ and $y") == pytest.approx(joined, abs=1e-4)


@pytest.mark.parametrize("text, unknown", [
    ("$\\sfrac{1}{2}$", ["sfrac"]),
    # TeX's escapes draw their characters and are not unknown; other single
    # characters after a backslash still are.
    ("$\\{x\\}$", []),
    ("$a \\\\ b \\% c \\# \\& \\_ \\| \\- \\~$", ["-", "~"]),
    ("$\\foo \\bar x \\foo$ and $\\baz$", ["foo", "foo", "baz"]),
    ("$\\alpha \\frac{1}{2} \\left\\foo x \\right. \\begin{foo} a \\end{foo}$", []),
    ("text only \\foo", []),
    ("$\\Alpha$", ["Alpha"]),  # case matters
])
def test_unknown_commands_are_reported_in_order(text, unknown):
    assert tw.Scene(1, 1).math_unknown_commands(text, SIZE) == unknown


def test_unknown_commands_show_their_letters_and_leave_arguments():
    assert width("$\\sfrac{1}{2}$") == pytest.approx(width("$\\mathrm{sfrac}12$"), abs=1e-4)
    assert width("$\\{x\\}$") == pytest.approx(width("$\\mathrm{\\{}x\\mathrm{\\}}$"), abs=1e-4)


@pytest.mark.parametrize("a, b", [
    ("$x^2_3$", "$x_3^2$"),
    ("$x^{2}_{3}$", "$x _3 ^ 2$"),
    ("$\\scriptstyle x$", "$x$"),
    ("$\\sqrt[3{x}$", "$\\sqrt{[}3{x}$"),
    ("$\\textcolor{red}{x}$", "$x$"),
    ("$\\mathit{x}$", "$x$"),
    ("$\\tfrac{a}{b}$", "$\\frac{a}{b}$"),
])
def test_equivalent_markup_gives_the_same_box(a, b):
    assert measure(a) == pytest.approx(measure(b), abs=1e-4)


def test_repeated_superscripts_nest():
    once, twice = measure("$x^2$"), measure("$x^2^3$")
    assert twice[1] > once[1]
    assert twice != pytest.approx(measure("$x^{23}$"))


def test_degree_makes_the_radical_wider():
    assert width("$\\sqrt[3]{x}$") > width("$\\sqrt{x}$")


# --- spacing and fractions ----------------------------------------------------

@pytest.mark.parametrize("text, parts, mu", [
    ("$a+b$", "a+b", 8),
    ("$+b$", "+b", 0),
    ("$a = -b$", "a=-b", 10),
    ("$a,b$", "a,b", 3),
    ("$a\\,b$", "ab", 3),
    ("$(a)$", "(a)", 0),
    ("$x_{a+b}$", None, None),
])
def test_inter_atom_spacing(fontset, text, parts, mu):
    if parts is None:  # in scripts the medium space is dropped
        assert width(text) == pytest.approx(width("$x_{ab+}$"), abs=1e-4)
        return
    singles = sum(width(f"${c}$") for c in parts)
    assert width(text) == pytest.approx(singles + mu * SIZE / 18, abs=1e-3)


def test_fraction_is_wider_than_its_parts_by_a_fixed_padding(fontset):
    script = SIZE * constant(MATH_FONT[fontset], "ScriptPercentScaleDown") / 100
    digits = max(width("$1$", script), width("$2$", script))
    assert width("$\\frac{1}{2}$") == pytest.approx(digits + 0.24 * SIZE, abs=1e-3)


def test_grid_is_centred_on_the_math_axis(fontset):
    name = MATH_FONT[fontset]
    axis = constant(name, "AxisHeight") * SIZE / upem(name)
    w, a, d = measure("$\\begin{matrix} a & b \\\\ c & d \\end{matrix}$")
    assert a - d == pytest.approx(2 * axis, abs=1e-3)
    cells = 2 * width("$a$") if width("$a$") > width("$c$") else 2 * width("$c$")
    assert w == pytest.approx(cells + 0.6 * SIZE + 0.32 * SIZE, rel=0.05)
    wp = width("$\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}$")
    assert wp > w + 0.1 * SIZE
    # A trailing row break does not add an empty row.
    assert measure("$\\begin{matrix} a & b \\\\ c & d \\\\ \\end{matrix}$") == pytest.approx(
        (w, a, d), abs=1e-4)


# --- delimiters and accents ---------------------------------------------------

def delim_advance(fontset, cp):
    name = MATH_FONT[fontset]
    if not has_char(name, cp):
        name = STIX
    return advance(name, cp)


def test_left_right_delimiters(fontset):
    x = width("$x$")
    assert width("$\\left( x \\right.$") == pytest.approx(
        delim_advance(fontset, ord("(")) + 0.05 * SIZE + x, abs=1e-3)
    assert width("$\\left\\langle x \\right\\rangle$") == pytest.approx(
        delim_advance(fontset, 0x27E8) + delim_advance(fontset, 0x27E9) + 0.1 * SIZE + x,
        abs=1e-3)
    assert width("$\\left\\foo x \\right.$") == pytest.approx(x, abs=1e-4)
    # A lone \right consumes its delimiter and draws nothing.
    assert width("$x \\right)$") == pytest.approx(x, abs=1e-4)


def test_tall_content_takes_a_larger_delimiter_variant(stix):
    small = width("$\\left( x \\right)$") - width("$x$")
    tall = (width("$\\left( \\frac{\\frac{a}{b}}{\\frac{c}{d}} \\right)$")
            - width("$\\frac{\\frac{a}{b}}{\\frac{c}{d}}$"))
    assert tall > small


@pytest.mark.parametrize("env", ["pmatrix", "bmatrix", "Bmatrix", "vmatrix"])
def test_delimiters_beyond_the_largest_variant_are_assembled(fontset, env):
    rows = " \\\\ ".join(f"a_{i} & b_{i}" for i in range(12))
    text = f"${{\\begin{{{env}}}{rows}\\end{{{env}}}}}$"
    w, a, d = measure(text)
    assert a + d > 12 * SIZE
    s = tw.Scene(w + 20, a + d + 20)
    s.add_math(10, 10 + a, text, SIZE)
    px = np.asarray(Image.open(io.BytesIO(s.to_png(dpi=144))).convert("L"))
    ink = px < 128
    cols = np.nonzero(ink.any(axis=0))[0]
    first = cols[:np.argmax(np.diff(cols) > 1) + 1]  # the left delimiter's columns
    inked = np.nonzero(ink[:, first].any(axis=1))[0]
    assert (inked.max() - inked.min()) / 2 > 0.9 * (a + d)


ACCENTS = ["hat", "check", "tilde", "acute", "grave", "dot", "ddot", "breve", "bar", "vec",
           "widehat", "widetilde", "overline"]


@pytest.mark.parametrize("accent", ACCENTS)
def test_accents_keep_the_width_and_raise_the_ascent(accent):
    w, a, d = measure("$x$")
    assert measure(f"$\\{accent}{{x}}$") == pytest.approx((w, a + 0.21 * SIZE, d), abs=1e-4)


def test_accents_draw_ink_above_the_base():
    px = render(["$x$", "$\\hat{x}$", "$\\dot{x}$", "$\\vec{x}$"], size=20, page=(80, 170))
    ink = px[..., 0] < 128
    rows = [np.nonzero(ink[int((30 + 40 * i - 25) * 2):int((30 + 40 * i + 8) * 2)].any(axis=1))[0]
            for i in range(4)]
    top_plain = rows[0].min()
    for r in rows[1:]:
        assert r.min() < top_plain - 2


# --- glyph choice -------------------------------------------------------------

@pytest.mark.parametrize("markup, cp", [
    ("\\mathbb{R}", 0x211D), ("\\mathbb{1}", 0x1D7D9), ("\\mathcal{L}", 0x2112),
    ("\\mathfrak{Z}", 0x2128), ("x", 0x1D465), ("h", 0x210E), ("\\Gamma", 0x393),
    ("\\gamma", 0x1D6FE), ("\\mathbf{2}", 0x1D7D0), ("\\mathrm{x}", ord("x")),
    ("\\mathsf{A}", 0x1D5A0), ("\\mathtt{a}", 0x1D68A), ("\\mathbfit{a}", 0x1D482),
    ("\\mathscr{B}", 0x212C), ("\\mathsfbf{k}", 0x1D5F8), ("\\in", 0x2208),
    ("\\langle", 0x27E8), ("-", 0x2212), ("*", 0x2217),
])
def test_stix_maps_characters_into_the_math_alphabets(stix, markup, cp):
    lo, hi = y_bounds(STIX, cp)
    s = SIZE / upem(STIX)
    assert measure(f"${markup}$") == pytest.approx(
        (advance(STIX, cp), max(hi * s, 0), max(-lo * s, 0)), abs=1e-3)


def test_sans_takes_relations_from_the_symbol_face():
    s = SIZE / upem(DEJAVU)
    lo, hi = y_bounds(DEJAVU, 0x2208)
    assert measure("$\\in$") == pytest.approx(
        (advance(DEJAVU, 0x2208), max(hi * s, 0), max(-lo * s, 0)), abs=1e-3)


def test_sans_double_struck_comes_from_the_math_face():
    lo, hi = y_bounds(FIRA, 0x211D) if has_char(FIRA, 0x211D) else y_bounds(STIX, 0x211D)
    name = FIRA if has_char(FIRA, 0x211D) else STIX
    assert width("$\\mathbb{R}$") == pytest.approx(advance(name, 0x211D), abs=1e-3)


# --- big operators and limits ---------------------------------------------------

def test_limits_and_side_scripts():
    d_sum = measure("$\\displaystyle\\sum$")
    below = measure("$\\displaystyle\\sum_{i}$")
    assert below[0] == pytest.approx(d_sum[0], abs=1e-4)  # i sits below, narrower
    assert below[2] > d_sum[2]
    assert width("$\\displaystyle\\sum\\nolimits_i$") > d_sum[0]
    assert width("$\\sum_i$") > width("$\\sum$")  # text style: at the side
    assert width("$\\sum\\limits_i$") == pytest.approx(width("$\\sum$"), abs=1e-4)
    # Integrals keep side scripts even in display style.
    assert width("$\\displaystyle\\int_0^1$") > width("$\\displaystyle\\int$")
    # Display style picks a taller operator.
    assert d_sum[1] + d_sum[2] > sum(measure("$\\sum$")[1:])
    # Function names carry limits in display style too.
    assert width("$\\displaystyle\\lim_{x}$") == pytest.approx(width("$\\lim$"), abs=1e-4)


# --- colour -------------------------------------------------------------------

@pytest.mark.parametrize("markup, expect", [
    ("\\textcolor{#f00}{x}", (255, 0, 0)),
    ("\\textcolor{ff0000}{x}", (255, 0, 0)),
    ("\\textcolor{ #00F }{x}", (0, 0, 255)),
    ("\\textcolor{00ff0080}{x}", None),  # half transparent green: lighter pixels only
    ("\\textcolor{red}{x}", "grey"),
    ("\\textcolor{#ff0f}{x}", (255, 255, 0)),
    ("\\textcolor{#ff00}{x}", "blank"),  # RGBA with zero alpha
])
def test_text_colours(markup, expect):
    px = render([f"${markup}$"], size=30, dpi=288)[..., :3].astype(int)
    colours = {tuple(p) for p in px.reshape(-1, 3)}
    if expect == "blank":
        assert colours == {(255, 255, 255)}
    elif expect == "grey":
        assert all(r == g == b for r, g, b in colours)
    elif expect is None:
        assert (0, 255, 0) not in colours and any(g > r for r, g, b in colours)
    else:
        assert expect in colours


def test_colorbox_fills_behind_the_content():
    px = render(["$\\colorbox{#ffdd88}{x} y$"], size=30, dpi=144)[..., :3]
    assert ((px == (255, 221, 136)).all(axis=-1)).sum() > 100
    assert ((px == (0, 0, 0)).all(axis=-1)).sum() > 10
    assert measure("$\\colorbox{#ffdd88}{x}$") == pytest.approx(measure("$x$"), abs=1e-4)


# --- the corpus and hostile markup ---------------------------------------------

def test_corpus_has_no_unknown_commands_and_renders(fontset):
    s = tw.Scene(400, 16 * len(CORPUS) + 20)
    for i, line in enumerate(CORPUS):
        assert s.math_unknown_commands(line, SIZE) == [], line
        w, a, d = s.measure_math(line, SIZE)
        assert w > 0 and a > 0 and math.isfinite(d), line
        s.add_math(4, 16 + 16 * i, line, SIZE)
    px = np.asarray(Image.open(io.BytesIO(s.to_png(dpi=72))).convert("L"))
    for i in range(len(CORPUS)):  # each line has ink
        assert (px[16 * i + 2:16 * i + 22] < 128).any(), CORPUS[i]


HOSTILE = [
    "$" + "{" * 10_000 + "x" + "}" * 10_000 + "$",
    "$" + "{" * 10_000 + "$",
    "$" + "}" * 10_000 + "$",
    "$x" + "^2" * 100_000 + "$",
    "$x" + "_1^2" * 50_000 + "$",
    "$" + "^" * 100_000 + "$",
    "$" + "\\frac{" * 10_000 + "$",
    "$" + "\\sqrt[" * 10_000 + "$",
    "$" + "\\left(" * 10_000 + "x" + "\\right)" * 10_000 + "$",
    "$" + "\\left(" * 10_000 + "$",
    "$" + "\\right)" * 10_000 + "$",
    "$" + "\\begin{pmatrix}" * 2_000 + "a & b \\\\ c" + "$",
    "$\\begin{nosuchenv} a & b \\\\ c & d \\end{nosuchenv}$",
    "$" + "a & b \\\\ " * 10_000 + "$",
    "$" + "\\" * 10_001,
    "$" * 10_001,
    "$\\textcolor{" + "f" * 100_000 + "}{x}$",
    "$\\text{" + "x" * 100_000 + "$",
    "$\\sqrt[3]{\\left( \\frac{a}{b} \\right)} \\end{x} \\begin$",
    "$\\left$", "$\\right$", "$\\begin$", "$\\frac$", "$\\sqrt$", "$x^$", "$\\$",
]


@pytest.mark.parametrize("text", HOSTILE, ids=range(len(HOSTILE)))
def test_hostile_markup_returns(text):
    s = tw.Scene(50, 50)
    w, a, d = s.measure_math(text, SIZE)
    assert not (math.isnan(w) or math.isnan(a) or math.isnan(d))
    assert isinstance(s.math_unknown_commands(text, SIZE), list)
    s.add_math(0, 25, text, SIZE)


def test_hostile_markup_renders():
    s = tw.Scene(50, 50)
    for text in HOSTILE[:3] + HOSTILE[6:8]:
        s.add_math(0, 25, text, SIZE)
    assert s.to_png(dpi=36).startswith(b"\x89PNG")


@pytest.mark.parametrize("size", [0.0, -5.0, float("nan"), float("inf"), 1e30, -1e30, 1e300])
def test_odd_sizes_do_not_fail(size):
    s = tw.Scene(20, 20)
    s.measure_math("$\\frac{\\sqrt{x}}{\\left( y \\right)} \\hat{z}$", size)
    s.add_math(0, 10, "$\\sum_i^n x \\begin{pmatrix} a \\end{pmatrix}$", size)
    # Huge outlines are culled to the page: every output returns.
    assert s.to_png(dpi=36).startswith(b"\x89PNG")
    ET.fromstring(s.to_svg())
    assert s.to_pdf().startswith(b"%PDF-")


# --- the Scene methods ----------------------------------------------------------

def test_signatures_and_method_order():
    assert tw.Scene.add_math.__text_signature__ == (
        '($self, x, y, text, size, color=(0, 0, 0, 255), font="body")')
    assert tw.Scene.measure_math.__text_signature__ == '($self, text, size, font="body")'
    assert tw.Scene.math_unknown_commands.__text_signature__ == (
        '($self, text, size, font="body")')
    order = [n for n in vars(tw.Scene) if not n.startswith("_")]
    want = ["add_text", "add_math", "measure_math", "missing_glyphs", "math_unknown_commands"]
    positions = [order.index(n) for n in want]
    assert positions == list(range(positions[0], positions[0] + len(want)))


def test_add_math_arguments_and_default_colour():
    s = tw.Scene(60, 40)
    with pytest.raises(TypeError, match="color"):
        s.add_math(0, 0, "$x$", 10, [0, 0, 0, 255])
    with pytest.raises(TypeError, match="text"):
        s.add_math(0, 0, b"$x$", 10)
    with pytest.raises(TypeError):
        s.measure_math("$x$")
    s.add_math(x=10.0, y=30.0, text="$\\frac{a}{b}$", size=20.0, font="body-bold")
    px = np.asarray(Image.open(io.BytesIO(s.to_png(dpi=72))).convert("RGB")).astype(int)
    dark = px[(px < 60).all(axis=-1)]
    assert len(dark) > 10 and (dark.max(axis=-1) - dark.min(axis=-1) < 8).all()


def test_bold_selector_widens_the_body_letters():
    s = tw.Scene(1, 1)
    assert s.measure_math("$\\mathrm{rrr}$", 10, font="body-bold")[0] > \
        s.measure_math("$\\mathrm{rrr}$", 10)[0]


def math_kern(name, cp, corner, height, size):
    """Cut-in kern read with fontTools: the value after the last correction
    height that is not above `height` (heights scaled to points)."""
    f = font(name)
    info = f["MATH"].table.MathGlyphInfo.MathKernInfo
    gname = f.getBestCmap()[cp]
    if info is None or gname not in info.MathKernCoverage.glyphs:
        return 0.0
    kern = getattr(info.MathKernInfoRecords[info.MathKernCoverage.glyphs.index(gname)], corner)
    if kern is None:
        return 0.0
    s = size / upem(name)
    i = next((k for k, h in enumerate(kern.CorrectionHeight) if h.Value * s > height),
             len(kern.CorrectionHeight))
    return kern.KernValue[i].Value * s


def italic_correction(name, cp, size):
    f = font(name)
    info = f["MATH"].table.MathGlyphInfo.MathItalicsCorrectionInfo
    gname = f.getBestCmap()[cp]
    if gname not in info.Coverage.glyphs:
        return 0.0
    return info.ItalicsCorrection[info.Coverage.glyphs.index(gname)].Value * size / upem(name)


@pytest.mark.parametrize("base, cp", [("W", 0x1D44A), ("f", 0x1D453), ("P", 0x1D443),
                                      ("V", 0x1D449)])
def test_superscript_placement_from_the_math_table(stix, base, cp):
    s = SIZE / upem(STIX)
    script = SIZE * constant(STIX, "ScriptPercentScaleDown") / 100
    lo, hi = y_bounds(STIX, cp)
    lo2, _ = y_bounds(STIX, ord("2"))
    u = max(constant(STIX, "SuperscriptShiftUp") * s,
            hi * s - constant(STIX, "SuperscriptBaselineDropMax") * s,
            constant(STIX, "SuperscriptBottomMin") * s + max(-lo2 * script / upem(STIX), 0))
    k1 = (math_kern(STIX, cp, "TopRightMathKern", u, SIZE)
          + math_kern(STIX, ord("2"), "BottomLeftMathKern", u, script))
    expect = (advance(STIX, cp) + italic_correction(STIX, cp, SIZE) + k1
              + advance(STIX, ord("2"), script) + constant(STIX, "SpaceAfterScript") * s)
    assert width(f"${base}^2$") == pytest.approx(expect, abs=1e-3)
