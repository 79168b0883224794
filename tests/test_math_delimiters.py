"""Stretchy delimiters of \\left and \\right: which variant or assembly is
chosen, how nested pairs grow, and that every delimiter's ink lies inside its
box.

Glyph choice is checked against the MATH table read with fontTools from the
same font files; ink is found in rendered pictures decoded with Pillow.
"""

import io

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from mathfonts import MATH_FONT, font, ink_bounds


# Every delimiter name \left and \right take, as written after them.
DELIMITERS = ["(", ")", "[", "]", "\\{", "\\}", "|", "\\|", "/", "\\backslash", "<", ">",
              "\\vert", "\\Vert", "\\lvert", "\\rvert", "\\lVert", "\\rVert", "\\lbrace",
              "\\rbrace", "\\lbrack", "\\rbrack", "\\langle", "\\rangle", "\\lfloor", "\\rfloor",
              "\\lceil", "\\rceil", "\\lgroup", "\\rgroup", "\\uparrow", "\\downarrow"]


def column(rows):
    """A matrix of `rows` one-letter rows: content of a chosen height."""
    return "\\begin{matrix}" + " \\\\ ".join(["a"] * rows) + "\\end{matrix}"


# Bodies from a letter to far beyond the largest variant of either font.
BODIES = ["x", "\\frac{a}{b}", "\\frac{\\frac{a}{b}}{\\frac{c}{d}}", column(3), column(5),
          column(8), column(14)]


def measure(text, size):
    return tw.Scene(10, 10).measure_math(text, size)


def variants(name, cp):
    """[(glyph, advance measurement)] of the character's vertical variants, and
    whether it has an assembly."""
    f = font(name)
    glyph = f.getBestCmap()[cp]
    mv = f["MATH"].table.MathVariants
    cov = mv.VertGlyphCoverage.glyphs
    if glyph not in cov:
        return [(glyph, None)], False
    con = mv.VertGlyphConstruction[cov.index(glyph)]
    return ([(v.VariantGlyph, v.AdvanceMeasurement) for v in con.MathGlyphVariantRecord],
            con.GlyphAssembly is not None)


def tex_required_size(body_box, axis, size):
    """TeX's size for a delimiter around a body: the span about the axis, less
    a tenth or half an em, whichever is less."""
    _, a, d = body_box
    span = 2 * max(a - axis, d + axis, 0)
    return max(0.901 * span, span - 0.5 * size)


@pytest.mark.parametrize("size", [6.0, 10.0, 23.0, 40.0])
@pytest.mark.parametrize("delim, cp", [("(", 0x28), ("\\{", 0x7B), ("\\langle", 0x27E8),
                                       ("|", 0x7C)])
def test_variant_choice_follows_the_math_table(fontset, delim, cp, size):
    name = MATH_FONT[fontset]
    f = font(name)
    s = size / f["head"].unitsPerEm
    axis = f["MATH"].table.MathConstants.AxisHeight.Value * s
    gap = 0.05 * size
    vs, assembly = variants(name, cp)
    for body in BODIES:
        body_box = measure(f"${body}$", size)
        need = tex_required_size(body_box, axis, size)
        w, a, d = measure(f"$\\left{delim} {body} \\right.$", size)
        delim_width = w - gap - body_box[0]
        reach = [g for g, adv in vs if adv is not None and adv * s >= need]
        if reach or not assembly:
            glyph = reach[0] if reach else vs[-1][0]
            _, y_min, _, y_max = ink_bounds(name, glyph)
            assert delim_width == pytest.approx(f["hmtx"][glyph][0] * s, abs=1e-3), body
            # Centred on the axis.
            assert a == pytest.approx(max(body_box[1], (y_max - y_min) * s / 2 + axis),
                                      abs=1e-3), body
        else:
            # Assembled to the required size, centred on the axis.
            assert (a, d) == pytest.approx((max(body_box[1], need / 2 + axis),
                                            max(body_box[2], need / 2 - axis)), abs=1e-3), body


def test_a_pair_around_a_pair_keeps_its_size(fontset):
    # The outline of a variant is a unit shorter than its nominal size; the
    # outer pair must not take that shortfall as a reason to grow.
    for size in [6.0, 10.0, 18.0, 40.0]:
        one = measure("$\\left( x \\right)$", size)
        two = measure("$\\left( \\left( x \\right) \\right)$", size)
        assert two[1:] == pytest.approx(one[1:], abs=1e-4)


@pytest.mark.parametrize("delim", ["(", "[", "\\{", "|", "\\|", "\\langle", "\\lfloor",
                                   "\\Vert", "/"])
def test_nested_pairs_grow_at_most_one_step_per_level(fontset, delim):
    sizes = [6 + 0.5 * i for i in range(69)]  # 6 to 40 pt
    for body in BODIES[:5]:
        for size in sizes:
            prev = None
            for depth in range(1, 5):
                text = "$" + f"\\left{delim} " * depth + body + " \\right." * depth + "$"
                h = sum(measure(text, size)[1:])
                assert prev is None or h <= 1.6 * prev + 1e-3, (body, size, depth)
                prev = h


def known(delim, size=10.0):
    return measure(f"$\\left{delim} x \\right.$", size)[0] > measure("$x$", size)[0]


def ink_box(text, size, color=(0, 0, 0, 255)):
    """Ink bounds (left, top, right, bottom) in points relative to the box's
    origin, and the box; at 50 pixels per em."""
    w, a, d = measure(text, size)
    dpi = 72.0 * 50 / size
    margin = 2.0 * size
    scene = tw.Scene(w + 2 * margin, a + d + 2 * margin)
    scene.add_math(margin, margin + a, text, size, color)
    px = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=dpi))).convert("RGBA"))
    ink = (255 - px[..., :3].min(axis=2)) > 64
    rows = np.nonzero(ink.any(axis=1))[0]
    cols = np.nonzero(ink.any(axis=0))[0]
    if not len(rows):
        return None, (w, a, d)
    k = 72.0 / dpi
    return ((cols[0] * k - margin, rows[0] * k - margin - a, (cols[-1] + 1) * k - margin,
             (rows[-1] + 1) * k - margin - a), (w, a, d))


@pytest.mark.parametrize("size", [6.0, 13.0, 40.0])
def test_delimiter_ink_lies_inside_its_box(fontset, size):
    tol = 0.05 * size
    for delim in DELIMITERS:
        assert known(delim), delim
        for body in BODIES:
            # The body is drawn fully transparent: only the delimiters ink.
            text = f"$\\left{delim} \\textcolor{{#0000}}{{{body}}} \\right{delim}$"
            ink, (w, a, d) = ink_box(text, size)
            assert ink is not None, (delim, body)
            left, top, right, bottom = ink
            assert top >= -a - tol and bottom <= d + tol, (delim, body, ink, (w, a, d))
            assert left >= -tol and right <= w + tol, (delim, body, ink, (w, a, d))


def test_stix_bars_are_centred_on_the_axis(fontset):
    name = MATH_FONT[fontset]
    f = font(name)
    size = 20.0
    axis = f["MATH"].table.MathConstants.AxisHeight.Value * size / f["head"].unitsPerEm
    for body in BODIES:
        ink, (w, a, d) = ink_box(f"$\\left| \\textcolor{{#0000}}{{{body}}} \\right.$", size)
        _, top, _, bottom = ink
        # Ink top and bottom sit the same distance from the axis (to a pixel).
        assert (-top - axis) == pytest.approx(bottom + axis, abs=0.05 * size), body


def test_assemblies_reach_far_beyond_the_largest_variant(fontset):
    size = 10.0
    body = column(30)
    ink, (w, a, d) = ink_box(f"$\\left( \\textcolor{{#0000}}{{{body}}} \\right)$", size)
    _, top, _, bottom = ink
    _, ba, bd = measure(f"${body}$", size)
    assert bottom - top >= (ba + bd) - 0.5 * size - 0.05 * size
