"""The math fonts read with fontTools, as the independent reference the math
tests compare our layout with, and the small measuring helpers they share."""

from functools import lru_cache
from pathlib import Path

from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
FONTS = ROOT / "fonts"
SIZE = 10.0
FIRA, STIX, DEJAVU = "FiraMath-Regular.otf", "STIXTwoMath-Regular.otf", "DejaVuSans-MathSymbols.ttf"
MATH_FONT = {"sans": FIRA, "stix": STIX}


@lru_cache(maxsize=None)
def font(name):
    return TTFont(FONTS / name)


def upem(name):
    return font(name)["head"].unitsPerEm


def glyph_name(name, cp):
    return font(name).getBestCmap().get(cp)


def advance_of(name, gname, size=SIZE):
    return font(name)["hmtx"][gname][0] * size / upem(name)


def advance(name, cp, size=SIZE):
    return advance_of(name, glyph_name(name, cp), size)


@lru_cache(maxsize=None)
def ink_bounds(name, gname):
    """(x_min, y_min, x_max, y_max) of a glyph's outline in font units."""
    gs = font(name).getGlyphSet()
    pen = BoundsPen(gs)
    gs[gname].draw(pen)
    return pen.bounds


def constant(name, field):
    value = getattr(font(name)["MATH"].table.MathConstants, field)
    return getattr(value, "Value", value)


def measure(text, size=SIZE):
    return tw.Scene(10, 10).measure_math(text, size)


def width(text, size=SIZE):
    return measure(text, size)[0]
