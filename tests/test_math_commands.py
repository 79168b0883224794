"""TeX commands of the math engine beyond the basic table: script arguments
with braced groups, delimiter names, primes, escapes, font switches, spaces,
fixed delimiter sizes, stacked and decorated constructions, and the symbol
set. Glyph choices are checked against the font files read with fontTools
and against the characters the SVG writer puts into its text.
"""

import io
import math
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from mathfonts import (MATH_FONT, ROOT, SIZE, STIX, advance, advance_of, constant, font,
                       glyph_name, measure, upem, width)
from mathfonts import ink_bounds as bounds

def math_face_for(fontset, cp):
    """The face the engine takes a math glyph from: the set's math face,
    else STIX Two Math."""
    name = MATH_FONT[fontset]
    return name if glyph_name(name, cp) else STIX


def vertical_variants(name, cp):
    table = font(name)["MATH"].table.MathVariants
    g = glyph_name(name, cp)
    cov = table.VertGlyphCoverage.glyphs
    if g not in cov:
        return [(g, None)]
    rec = table.VertGlyphConstruction[cov.index(g)].MathGlyphVariantRecord
    return [(v.VariantGlyph, v.AdvanceMeasurement) for v in rec]


def ssty_alternate(name, cp, level=1):
    """The script-style alternate the font's `ssty` feature gives `cp`."""
    f = font(name)
    gsub = f["GSUB"].table
    g = glyph_name(name, cp)
    for rec in gsub.FeatureList.FeatureRecord:
        if rec.FeatureTag != "ssty":
            continue
        for index in rec.Feature.LookupListIndex:
            for sub in gsub.LookupList.Lookup[index].SubTable:
                alternates = getattr(sub, "alternates", None)
                if alternates and g in alternates:
                    return alternates[g][level - 1]
                mapping = getattr(sub, "mapping", None)
                if mapping and g in mapping:
                    return mapping[g]
    return g


def unknown(text):
    return tw.Scene(1, 1).math_unknown_commands(text, SIZE)


def svg_text(text):
    """The characters of every text run the SVG writer emits for `text`."""
    s = tw.Scene(200, 60)
    s.add_math(10, 40, text, SIZE)
    root = ET.fromstring(s.to_svg())
    return "".join("".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text"))


def ink_rows_cols(text, size=20.0, dpi=144.0):
    w, a, d = measure(text, size)
    s = tw.Scene(w + 20, a + d + 20)
    s.add_math(10, 10 + a, text, size)
    px = np.asarray(Image.open(io.BytesIO(s.to_png(dpi=dpi))).convert("L"))
    return px < 128, dpi / 72, (10, 10 + a, w, a, d)


# --- script arguments, delimiter names, primes, Greek, escapes -----------------

@pytest.mark.parametrize("bare, braced", [
    ("x_\\text{max}", "x_{\\text{max}}"),
    ("x_\\mathrm{eff}", "x_{\\mathrm{eff}}"),
    ("x^\\mathbf{v}_\\mathit{i}", "x^{\\mathbf{v}}_{\\mathit{i}}"),
    ("x^\\frac{1}{2}", "x^{\\frac{1}{2}}"),
    ("x^\\frac12", "x^{\\frac{1}{2}}"),
    ("x_\\sqrt[3]{y}", "x_{\\sqrt[3]{y}}"),
    ("x_\\textcolor{f00}{y} z", "x_{\\textcolor{f00}{y}} z"),
    ("x_\\overset{a}{b}", "x_{\\overset{a}{b}}"),
    ("x_\\alpha", "x_{\\alpha}"),
])
def test_a_command_with_its_braced_group_is_one_script(fontset, bare, braced):
    assert measure(f"${bare}$") == pytest.approx(measure(f"${braced}$"), abs=1e-4)


def test_a_text_subscript_is_set_small():
    # The subscript's letters come out at script size, not beside x at full size.
    assert width("$x_\\text{max}$") < width("$x$") + width("$\\text{max}$") - 2.0


@pytest.mark.parametrize("named, plain", [
    ("\\left\\lvert x \\right\\rvert", "\\left| x \\right|"),
    ("\\left\\lVert x \\right\\rVert", "\\left\\Vert x \\right\\Vert"),
    ("\\left\\| x \\right\\|", "\\left\\Vert x \\right\\Vert"),
    ("\\left\\lbrack x \\right\\rbrack", "\\left[ x \\right]"),
    ("\\left< x \\right>", "\\left\\langle x \\right\\rangle"),
    ("\\left\\lbrace x \\right\\rbrace", "\\left\\{ x \\right\\}"),
])
def test_delimiter_names(fontset, named, plain):
    assert measure(f"${named}$") == pytest.approx(measure(f"${plain}$"), abs=1e-4)


@pytest.mark.parametrize("markup, cps", [
    ("\\left\\lgroup x \\right\\rgroup", (0x27EE, 0x27EF)),
    ("\\left< x \\right>", (0x27E8, 0x27E9)),
    ("\\left\\| x \\right\\|", (0x2016, 0x2016)),
    ("\\left\\lvert x \\right\\rvert", (0x7C, 0x7C)),
])
def test_delimiters_draw_the_named_glyphs(fontset, markup, cps):
    text = svg_text(f"${markup}$")
    assert text[0] == chr(cps[0]) and text[-1] == chr(cps[1])
    expect = sum(advance(math_face_for(fontset, cp), cp) for cp in cps)
    assert width(f"${markup}$") == pytest.approx(expect + 0.1 * SIZE + width("$x$"), abs=1e-3)


def test_escaped_bar_is_the_double_bar(fontset):
    assert svg_text("$a \\| b$")[1] == "\u2016"
    assert svg_text("$a | b$")[1] == "|"


@pytest.mark.parametrize("markup, primes", [
    ("f'", "\u2032"), ("f''", "\u2033"), ("f'''", "\u2034"), ("f''''", "\u2057"),
    ("f'''''", "\u2057\u2032"), ("f'(x)", "\u2032"), ("{}'", "\u2032"),
])
def test_apostrophes_are_primes(fontset, markup, primes):
    assert primes in svg_text(f"${markup}$")
    assert "'" not in svg_text(f"${markup}$")


def test_primes_are_superscripts_in_their_script_form(stix):
    # The prime is raised like a superscript: x' is taller than x.
    assert measure("$x'$")[1] > measure("$x$")[1] + 0.5
    # Its glyph is the font's script-style alternate (fontTools reads the
    # ssty feature): the width differs from \prime's by exactly the two
    # glyphs' advances at script size.
    script = SIZE * constant(STIX, "ScriptPercentScaleDown") / 100
    plain = glyph_name(STIX, 0x2032)
    alternate = ssty_alternate(STIX, 0x2032)
    assert alternate != plain
    diff = advance_of(STIX, alternate, script) - advance_of(STIX, plain, script)
    assert width("$x'$") - width("$x^{\\prime}$") == pytest.approx(diff, abs=1e-3)
    # A following ^ continues the same superscript.
    two = advance(STIX, ord("2"), script)
    assert width("$x'^2$") - width("$x'$") == pytest.approx(two, abs=1e-3)
    assert measure("$x'_1$")[2] > measure("$x'$")[2]


@pytest.mark.parametrize("markup, sans, stix_cp", [
    ("\\phi", "\u03d5", 0x1D719),
    ("\\varphi", "\u03c6", 0x1D711),
    ("\\vartheta", "\u03d1", 0x1D717),
    ("\\varkappa", "\u03f0", 0x1D718),
])
def test_phi_and_varphi_as_in_tex(fontset, markup, sans, stix_cp):
    assert svg_text(f"${markup}$") == (sans if fontset == "sans" else chr(stix_cp))
    if fontset == "stix":
        assert width(f"${markup}$") == pytest.approx(advance(STIX, stix_cp), abs=1e-3)


@pytest.mark.parametrize("markup, char", [
    ("\\{", "{"), ("\\}", "}"), ("\\%", "%"), ("\\_", "_"), ("\\#", "#"), ("\\&", "&"),
    ("\\|", "\u2016"),
])
def test_escapes_draw_their_character_and_are_known(fontset, markup, char):
    assert unknown(f"$1{markup}2$") == []
    assert svg_text(f"$1{markup}2$") == f"1{char}2"


def test_double_backslash_outside_a_grid_draws_nothing():
    assert unknown("$a \\\\ b$") == []
    assert width("$a \\\\ b$") == pytest.approx(width("$ab$"), abs=1e-4)


# --- font switches, spaces ------------------------------------------------------

@pytest.mark.parametrize("a, b", [
    ("{\\rm sin} x", "\\mathrm{sin} x"),
    ("{\\bf v}", "\\mathbf{v}"),
    ("{\\cal L}", "\\mathcal{L}"),
    ("{\\sf A} {\\tt x}", "\\mathsf{A} \\mathtt{x}"),
    ("{\\it y} {\\rm a} b", "\\mathit{y} \\mathrm{a} b"),
    ("x \\rm abc", "x \\mathrm{abc}"),
    ("\\mathregular{CO_2}", "\\mathrm{CO_2}"),
    ("\\mathup{d}x", "\\mathrm{d}x"),
    ("\\mathnormal{x}", "x"),
    ("\\symbf{v}", "\\mathbf{v}"),
    ("\\boldsymbol{x}", "\\mathbfit{x}"),
    ("\\textrm{ab}", "\\text{ab}"),
    ("\\mbox{ab} \\textnormal{cd}", "\\text{ab} \\text{cd}"),
])
def test_font_switches(fontset, a, b):
    assert unknown(f"${a}$") == []
    assert measure(f"${a}$") == pytest.approx(measure(f"${b}$"), abs=1e-4)


def test_text_faces_pick_the_body_face():
    assert width("$\\textbf{www}$") > width("$\\text{www}$")
    assert svg_text("$\\textit{ab}$") == "ab"
    assert svg_text("$\\text{\\{a\\} 5\\%}$") == "{a} 5%"


@pytest.mark.parametrize("markup, em", [
    ("a\\hspace{1em}b", 1.0), ("a\\hspace{ 0.5 }b", 0.5), ("a\\hspace{-0.2}b", -0.2),
    ("a\\hspace{2pt}b", 0.2), ("a\\hspace*{1em}b", 1.0), ("a\\hspace{1cm}b", 72 / 2.54 / SIZE),
    ("a\\mkern18mu b", 1.0), ("a\\mkern-9mu b", -0.5), ("a\\mskip 3mu b", 3 / 18),
    ("a\\kern 1em b", 1.0), ("a\\>b", 4 / 18), ("a\\thinspace b", 3 / 18),
    ("a\\enspace b", 0.5), ("a\\/b", 0.0), ("a\\negthinspace b", -3 / 18),
])
def test_spaces_in_em_and_mu(fontset, markup, em):
    assert unknown(f"${markup}$") == []
    assert width(f"${markup}$") == pytest.approx(width("$ab$") + em * SIZE, abs=2e-3)


def test_huge_spaces_are_bounded():
    for markup in ["\\hspace{" + "9" * 5000 + "em}", "\\mkern" + "9" * 5000 + "mu",
                   "\\hspace{-" + "9" * 400 + "}"]:
        w, a, d = measure(f"$a{markup}b$")
        assert math.isfinite(w) and abs(w) <= 1002 * SIZE


# --- delimiters: fixed sizes and \middle ----------------------------------------

@pytest.mark.parametrize("cmd, em", [("big", 1.2), ("Big", 1.8), ("bigg", 2.4), ("Bigg", 3.0)])
def test_big_delimiters_take_the_variant_nearest_their_size(fontset, cmd, em):
    name = math_face_for(fontset, ord("("))
    s = SIZE / upem(name)
    gname, _ = min(vertical_variants(name, ord("(")), key=lambda v: abs(v[1] * s - em * SIZE))
    lo, hi = bounds(name, gname)[1::2]
    for variant in (cmd, cmd + "l", cmd + "r", cmd + "m"):
        w, a, d = measure(f"$\\{variant}($")
        assert a + d == pytest.approx((hi - lo) * s, abs=1e-3)
        assert w == pytest.approx(advance_of(name, gname), abs=1e-3)


def test_big_delimiter_classes():
    # \bigl opens, \bigr closes, \bigm is a relation (thick spaces).
    plain = width("$a\\big|b$")
    assert width("$a\\bigm|b$") == pytest.approx(plain + 10 * SIZE / 18, abs=1e-3)
    assert width("$a\\bigl(b\\bigr)c$") == pytest.approx(width("$a\\big(b\\big)c$"), abs=1e-3)
    assert width("$\\big.$") == 0


def ink_runs(text):
    """Ink heights (pixels) of the column runs of a rendered formula."""
    ink, k, _ = ink_rows_cols(text)
    cols = np.nonzero(ink.any(axis=0))[0]
    runs = np.split(cols, np.nonzero(np.diff(cols) > 1)[0] + 1)
    spans = [np.nonzero(ink[:, r].any(axis=1))[0] for r in runs]
    return [int(s.max() - s.min()) for s in spans], runs


def test_middle_is_sized_like_the_pair(fontset):
    # The bar between the pieces is the bar \left| would draw around them all.
    text = "$\\left( \\frac{\\frac{a}{b}}{c} \\middle| x \\right)$"
    assert unknown(text) == []
    heights, runs = ink_runs(text)
    bar = max(range(1, len(runs) - 1), key=lambda i: heights[i] / len(runs[i]))
    alone, _ = ink_runs("$\\left| \\frac{\\frac{a}{b}}{c} x \\right.$")
    assert abs(heights[bar] - alone[0]) <= 1
    paren, _ = ink_runs("$\\left( \\frac{\\frac{a}{b}}{c} x \\right)$")
    assert abs(heights[0] - paren[0]) <= 1 and abs(heights[-1] - paren[-1]) <= 1
    # A null \middle draws nothing; the pieces are still sized together.
    assert width("$\\left( a \\middle. b \\right)$") == pytest.approx(
        width("$\\left( a b \\right)$"), abs=1e-3)


# --- constructions --------------------------------------------------------------

def test_dfrac_is_display_style_and_tfrac_text_style(fontset):
    name = MATH_FONT[fontset]
    d, t = measure("$\\dfrac{aaa}{b}$"), measure("$\\tfrac{aaa}{b}$")
    assert t == pytest.approx(measure("$\\frac{aaa}{b}$"), abs=1e-4)
    # The parts of \dfrac are at full size, the padding stays 0.12 em a side.
    assert d[0] == pytest.approx(width("$aaa$") + 0.24 * SIZE, abs=1e-3)
    # and the numerator sits at least the display shift up.
    up = constant(name, "FractionNumeratorDisplayStyleShiftUp") * SIZE / upem(name)
    assert d[1] >= up + measure("$aaa$")[1] - 1e-3
    assert d[1] + d[2] > t[1] + t[2]


@pytest.mark.parametrize("infix, prefix", [
    ("{a \\over b}", "\\frac{a}{b}"),
    ("{a+1 \\over b}", "\\frac{a+1}{b}"),
    ("{a \\atop b}", "\\genfrac{}{}{0pt}{}{a}{b}"),
    ("{n \\choose k}", "\\binom{n}{k}"),
    ("x^{1 \\over 2}", "x^{\\frac{1}{2}}"),
    ("\\genfrac{(}{)}{0}{}{n}{k}", "\\binom{n}{k}"),
    ("\\genfrac{}{}{}{}{a}{b}", "\\frac{a}{b}"),
    ("\\genfrac{}{}{}{0}{a}{b}", "\\dfrac{a}{b}"),
    ("\\cfrac{1}{2}", "\\dfrac{\\vphantom{\\Big(}1}{2}"),
])
def test_fraction_spellings(fontset, infix, prefix):
    assert unknown(f"${infix}$") == []
    assert width(f"${infix}$") == pytest.approx(width(f"${prefix}$"), abs=1e-3)
    if "cfrac" not in infix:
        assert measure(f"${infix}$") == pytest.approx(measure(f"${prefix}$"), abs=1e-3)


def test_stacked_scripts(fontset):
    eq, a = measure("$=$"), measure("$_a$")
    w, asc, dep = measure("$\\overset{a}{=}$")
    assert asc > eq[1] + 0.1 * SIZE and dep == pytest.approx(eq[2], abs=1e-4)
    w2, asc2, dep2 = measure("$\\underset{a}{=}$")
    assert dep2 > eq[2] + 0.1 * SIZE and asc2 == pytest.approx(eq[1], abs=1e-4)
    # The class follows the base: a relation gets thick spaces.
    assert width("$x \\overset{a}{=} y$") == pytest.approx(
        width("$x$") + w + width("$y$") + 10 * SIZE / 18, abs=1e-3)
    assert width("$x \\stackrel{a}{b} y$") == pytest.approx(
        width("$x \\overset{a}{=} y$") - w + width("$\\overset{a}{b}$"), abs=1e-3)
    # \substack stacks its rows under a display sum.
    one = measure("$\\displaystyle\\sum_{i<n}$")
    two = measure("$\\displaystyle\\sum_{\\substack{i<n \\\\ j<m}}$")
    other = width("$\\displaystyle\\sum_{j<m}$")
    assert two[2] > one[2] + 0.3 * SIZE and two[0] == pytest.approx(max(one[0], other), abs=1e-3)


def test_rules_braces_and_arrows_stay_inside_their_box(fontset):
    x = measure("$x+y$")
    cases = {
        "\\underline{x+y}": (0, 1),
        "\\overbrace{x+y}": (1, 0),
        "\\underbrace{x+y}": (0, 1),
        "\\overrightarrow{x+y}": (1, 0),
        "\\overleftarrow{x+y}": (1, 0),
        "\\boxed{x+y}": (1, 1),
    }
    for markup, (up, down) in cases.items():
        assert unknown(f"${markup}$") == []
        w, a, d = measure(f"${markup}$")
        assert w >= x[0] - 1e-4
        assert (a > x[1] + 0.05 * SIZE) == bool(up), markup
        assert (d > x[2] + 0.05 * SIZE) == bool(down), markup
        ink, k, (ox, base, w, a, d) = ink_rows_cols(f"${markup}$")
        rows = np.nonzero(ink.any(axis=1))[0]
        cols = np.nonzero(ink.any(axis=0))[0]
        tol = 2
        assert rows.min() >= (base - a) * k - tol and rows.max() <= (base + d) * k + tol, markup
        assert cols.min() >= ox * k - tol and cols.max() <= (ox + w) * k + tol, markup
    assert width("$\\boxed{x+y}$") == pytest.approx(x[0] + 2 * 0.34 * SIZE, abs=1e-3)


def test_braces_take_limits(fontset):
    plain = measure("$\\overbrace{x+y}$")
    over = measure("$\\overbrace{x+y}^{n}$")
    assert over[0] == pytest.approx(plain[0], abs=1e-4) and over[1] > plain[1] + 0.2 * SIZE
    under = measure("$\\underbrace{x+y}_{n}$")
    assert under[2] > measure("$\\underbrace{x+y}$")[2] + 0.2 * SIZE


def test_extensible_arrows(fontset):
    short, long_ = measure("$\\xrightarrow{a}$"), measure("$\\xrightarrow{abcdefgh}$")
    assert long_[0] > short[0] + width("$bcdefg$", SIZE * 0.7)
    assert long_[0] >= width("$_{abcdefgh}$") + 0.5 * SIZE - width("$_{}$") - 1e-3
    both = measure("$\\xrightarrow[below]{above}$")
    assert both[2] > short[2] + 0.3 * SIZE
    # A relation: thick spaces on both sides.
    assert width("$a \\xrightarrow{f} b$") == pytest.approx(
        width("$a$") + width("$\\xrightarrow{f}$") + width("$b$") + 10 * SIZE / 18, abs=1e-3)
    for cmd in ["xleftarrow", "xRightarrow", "xleftrightarrow", "xmapsto"]:
        assert unknown(f"$\\{cmd}{{f}}$") == []


def test_stix_stretches_arrows_from_its_math_table(stix):
    # STIX Two Math has a horizontal assembly for →: the arrow reaches the
    # label's width plus the padding, its shaft unbroken across all of it.
    text = "$\\xrightarrow{abcdefghijkl}$"
    w, a, d = measure(text)
    assert w > 4 * advance(STIX, 0x2192)
    ink, k, (ox, base, w, a, d) = ink_rows_cols(text, size=20.0)
    band = ink[int((base - 0.45 * 20) * k):int(base * k)]  # the arrow, not the label
    cols = np.nonzero(band.any(axis=0))[0]
    assert (cols.max() - cols.min()) / k > 0.95 * w
    assert np.diff(cols).max() == 1


@pytest.mark.parametrize("markup, same_as, fields", [
    ("\\phantom{x}", "x", (0, 1, 2)),
    ("a\\phantom{xy}b", "axyb", (0, 1, 2)),
    ("\\hphantom{\\frac{a}{b}}", "\\frac{a}{b}", (0,)),
    ("\\vphantom{\\frac{a}{b}}", "\\frac{a}{b}", (1, 2)),
    ("\\smash{\\frac{a}{b}}", "\\frac{a}{b}", (0,)),
])
def test_phantoms_and_smash(fontset, markup, same_as, fields):
    got, want = measure(f"${markup}$"), measure(f"${same_as}$")
    for i in range(3):
        if i in fields:
            assert got[i] == pytest.approx(want[i], abs=1e-4)
        else:
            assert got[i] == 0
    assert svg_text("$1\\phantom{xy}2$") == "12"


def test_laps_take_no_width(fontset):
    assert width("$x\\rlap{/}y$") == pytest.approx(width("$xy$"), abs=1e-4)
    assert width("$x\\llap{/}y$") == pytest.approx(width("$xy$"), abs=1e-4)
    assert svg_text("$1\\llap{/}2$") == "1/2"


@pytest.mark.parametrize("accent", ["mathring", "dddot"])
def test_new_accents(fontset, accent):
    w, a, d = measure("$A$")
    assert measure(f"$\\{accent}{{A}}$") == pytest.approx((w, a + 0.21 * SIZE, d), abs=1e-4)


def test_operators_and_modulus(fontset):
    # \operatorname* takes limits in display style, \operatorname keeps them
    # at the side.
    star = measure("$\\displaystyle\\operatorname*{argmax}_x$")
    assert star[0] == pytest.approx(width("$\\operatorname*{argmax}$"), abs=1e-4)
    assert width("$\\displaystyle\\operatorname{argmax}_x$") > star[0]
    assert width("$\\operatorname{arg\\,max}$") == pytest.approx(
        width("$\\mathrm{arg}\\,\\mathrm{max}$"), abs=1e-4)
    assert width("$a \\pmod{n}$") == pytest.approx(
        width("$a\\mkern8mu(\\mathrm{mod}\\mkern6mu n)$"), abs=1e-3)
    assert width("$a \\bmod b$") == pytest.approx(
        width("$a\\mkern5mu\\mathrm{mod}\\mkern5mu b$"), abs=1e-3)
    assert width("$a \\iff b$") - width("$a \\Longleftrightarrow b$") == pytest.approx(
        10 * SIZE / 18, abs=1e-3)
    assert width("$\\idotsint$") > 2 * width("$\\int$")


def test_not_strikes_through_the_relation(fontset):
    assert width("$a \\not= b$") == pytest.approx(width("$a = b$"), abs=1e-4)
    assert width("$\\not\\in$") == pytest.approx(width("$\\in$"), abs=1e-4)
    plain, struck = ink_rows_cols("$=$")[0], ink_rows_cols("$\\not=$")[0]
    assert struck.sum() > plain.sum() * 1.15
    # The stroke crosses the bars: ink rows between them are filled too.
    assert struck.any(axis=1).sum() > plain.any(axis=1).sum()


@pytest.mark.parametrize("cmd, mu", [
    ("mathord", 0), ("mathbin", 8), ("mathrel", 10), ("mathpunct", 3), ("mathop", 6),
    ("mathinner", 6),
])
def test_class_changers_give_tex_spacing(fontset, cmd, mu):
    assert width(f"$a\\{cmd}{{x}}b$") == pytest.approx(width("$axb$") + mu * SIZE / 18, abs=1e-3)


def test_mathop_takes_display_limits(fontset):
    assert width("$\\displaystyle\\mathop{XX}_i$") == pytest.approx(width("$XX$"), abs=1e-4)


def test_middle_inside_an_environment_stays_there(fontset):
    # The grid cell keeps its \middle; the outer pair is not split by it.
    text = "$\\left( \\begin{matrix} a \\middle| b \\end{matrix} \\right)$"
    assert unknown(text) == []
    assert measure(text)[0] > width("$\\left( \\begin{matrix} a b \\end{matrix} \\right)$")


SYMBOLS = [
    ("backslash", 0x5C), ("AA", 0xC5), ("S", 0xA7), ("dag", 0x2020), ("ddag", 0x2021),
    ("imath", 0x1D6A4), ("jmath", 0x1D6A5), ("varkappa", 0x1D718), ("hdots", 0x2026),
    ("dotsc", 0x2026), ("dotsb", 0x22EF), ("intercal", 0x22BA), ("smallsetminus", 0x2216),
    ("circledast", 0x229B), ("gimel", 0x2137), ("Cap", 0x22D2), ("Cup", 0x22D3),
    ("barwedge", 0x22BC), ("dotplus", 0x2214), ("doteqdot", 0x2251), ("triangleq", 0x225C),
    ("lesssim", 0x2272), ("gtrsim", 0x2273), ("leqslant", 0x2A7D), ("geqslant", 0x2A7E),
    ("longmapsto", 0x27FC), ("Longleftarrow", 0x27F8), ("longleftrightarrow", 0x27F7),
    ("Longleftrightarrow", 0x27FA), ("rightleftharpoons", 0x21CC),
    ("rightleftarrows", 0x21C4), ("leftharpoonup", 0x21BC), ("rightharpoonup", 0x21C0),
    ("nRightarrow", 0x21CF), ("vert", 0x7C), ("Vert", 0x2016), ("lvert", 0x7C),
    ("rVert", 0x2016), ("colon", 0x3A), ("lbrace", 0x7B), ("rbrack", 0x5D),
]


@pytest.mark.parametrize("name, cp", SYMBOLS)
def test_symbols_draw_their_code_points(stix, name, cp):
    assert unknown(f"$\\{name}$") == []
    assert svg_text(f"$\\{name}$") == chr(cp)
    assert width(f"$\\{name}$") == pytest.approx(advance(STIX, cp), abs=1e-3)


@pytest.mark.parametrize("name, cp", [("oiint", 0x222F), ("iiiint", 0x2A0C)])
def test_new_integrals_keep_side_scripts(stix, name, cp):
    assert svg_text(f"$\\{name}$") == chr(cp)
    assert width(f"$\\displaystyle\\{name}_0^1$") > width(f"$\\displaystyle\\{name}$")


def test_symbols_under_sans_are_known_and_inked():
    s = tw.Scene(700, 40)
    text = "$" + " ".join(f"\\{n}" for n, _ in SYMBOLS) + "$"
    assert s.math_unknown_commands(text, SIZE) == []
    s.add_math(5, 25, text, SIZE)
    px = np.asarray(Image.open(io.BytesIO(s.to_png(dpi=72))).convert("L"))
    assert (px < 128).sum() > 200


# --- hostile markup -------------------------------------------------------------

HOSTILE = [
    "$x_" + "\\mathrm" * 20_000 + "{a}$",
    "$x_" + "\\frac" * 20_000 + "$",
    "$" + "\\not" * 20_000 + "$",
    "$x" + "'" * 100_000 + "$",
    "$x" + "'^" * 50_000 + "$",
    "$\\left(" + "\\middle|" * 20_000 + "\\right)$",
    "$" + "\\over" * 20_000 + "$",
    "$" + "{a \\over " * 5_000 + "$",
    "$" + "\\substack{" * 10_000 + "$",
    "$\\substack{" + "a\\\\" * 20_000 + "}$",
    "$" + "\\xrightarrow[" * 10_000 + "$",
    "$" + "\\smash[" * 10_000 + "$",
    "$" + "\\big" * 20_000 + "$",
    "$" + "\\boxed{" * 10_000 + "$",
    "$" + "\\overbrace{" * 10_000 + "x" + "}^{n}" * 10_000 + "$",
    "$\\overbrace{" + "x" * 50_000 + "}$",
    "$\\xrightarrow{" + "x" * 50_000 + "}$",
    "$\\hspace{" + "9" * 100_000 + "}$",
    "$\\mkern" + "-" * 100_000 + "$",
    "$" + "\\genfrac" * 10_000 + "$",
    "$" + "\\operatorname*" * 10_000 + "$",
    "$\\rm" + "{\\bf" * 10_000 + "$",
    "$\\text{" + "\\" * 100_000 + "}$",
]


@pytest.mark.parametrize("text", HOSTILE, ids=range(len(HOSTILE)))
def test_hostile_markup_returns(text):
    s = tw.Scene(50, 50)
    w, a, d = s.measure_math(text, SIZE)
    assert math.isfinite(w) and math.isfinite(a) and math.isfinite(d)
    assert isinstance(s.math_unknown_commands(text, SIZE), list)
    s.add_math(0, 25, text, SIZE)
    assert s.to_png(dpi=18).startswith(b"\x89PNG")


ODD_SIZE_MARKUP = (
    "$f'' \\big( \\left( a \\middle| b \\right) \\overbrace{x}^{n} \\underbrace{y}_{m} "
    "\\xrightarrow[b]{a} \\boxed{z} \\substack{p \\\\ q} \\underline{u} \\not= "
    "\\hspace{2em} \\mkern9mu \\dfrac{1}{2} {a \\over b} \\overrightarrow{AB} \\pmod{n}$")


@pytest.mark.parametrize("size", [0.0, -5.0, float("nan"), float("inf"), 1e30, 1e300, 4.0])
def test_odd_sizes_do_not_fail(fontset, size):
    s = tw.Scene(20, 20)
    s.measure_math(ODD_SIZE_MARKUP, size)
    s.add_math(0, 10, ODD_SIZE_MARKUP, size)
    assert s.to_png(dpi=36).startswith(b"\x89PNG")
    ET.fromstring(s.to_svg())
    assert s.to_pdf().startswith(b"%PDF-")


FUZZ_TOKENS = [
    "\\over", "\\atop", "\\choose", "\\middle", "\\left", "\\right", "(", ")", "|", "<", ">",
    "{", "}", "[", "]", "^", "_", "'", "\\not", "\\big", "\\Bigg", "\\overset", "\\underset",
    "\\substack", "\\\\", "\\underline", "\\overbrace", "\\underbrace", "\\xrightarrow",
    "\\boxed", "\\genfrac", "\\cfrac", "\\dfrac", "\\phantom", "\\smash", "\\llap",
    "\\operatorname*", "\\pmod", "\\bmod", "\\hspace", "\\mkern", "3mu", "-2", "em", "\\rm",
    "\\text", "\\mathbin", "\\mathop", "\\idotsint", "\\|", "\\{", "x", "1", " ", "\\frac",
    "\\sqrt", "\\begin{pmatrix}", "\\end{pmatrix}", "&", "\\boldsymbol", "=",
]


def test_random_markup_of_the_new_commands(fontset):
    import random
    rng = random.Random(24)
    s = tw.Scene(40, 40)
    for _ in range(300):
        text = "$" + "".join(rng.choice(FUZZ_TOKENS) for _ in range(rng.randint(1, 40))) + "$"
        w, a, d = s.measure_math(text, SIZE)
        assert math.isfinite(w) and math.isfinite(a) and math.isfinite(d), text
        s.math_unknown_commands(text, SIZE)
        s.add_math(0, 20, text, SIZE)
    assert s.to_png(dpi=18).startswith(b"\x89PNG")


# --- matplotlib's mathtext expressions -------------------------------------------

EXPRESSIONS = [line for line in
               (ROOT / "tests" / "data" / "mathtext_expressions.txt").read_text(
                   encoding="utf-8").splitlines()
               if line and not line.startswith("#")]


def test_mathtext_expressions_need_no_unknown_commands(fontset):
    assert len(EXPRESSIONS) > 100
    s = tw.Scene(10, 10)
    for text in EXPRESSIONS:
        assert s.math_unknown_commands(text, SIZE) == [], text
        w, a, d = s.measure_math(text, SIZE)
        assert w > 0 and math.isfinite(a) and math.isfinite(d), text
