"""Formula boxes against TeX: LuaLaTeX with unicode-math set every corpus
formula in the same font files (tools/tex_math_boxes.py wrote the numbers into
tests/data/math_tex_boxes.json); here the module's boxes are compared with
them. Formulas without a stored reference (new corpus lines, or lines TeX
could not set) are skipped.

The tolerances are those of rules the engine follows on purpose and TeX does
not, so anything beyond them is a fault:
- width: 0.05 em between a \\left/\\right delimiter and its body (TeX puts
  none) and no null-delimiter space for "." (TeX's 0.12 em); function names,
  : and \\mid as ordinary atoms where TeX spaces them as relations (two thick
  spaces, 0.56 em); bare angle brackets from the symbol face under "sans".
  Per formula 0.35 em plus 15% of TeX's width.
- height and depth: grid rows sit 0.35 em apart with no strut (TeX's arrays
  have 0.7/0.3 baselineskip struts: up to 0.5 em per side for two rows); text
  segments take the body face's ascent and descent, not the ink of their
  glyphs (0.18 em above "Time" in Liberation Sans). Per formula 0.5 em.
- Over the whole corpus, half the formulas agree with TeX to within the
  medians below and nine in ten to within the 90th percentiles (for widths,
  about one atom of another class per formula): a fault that moves many boxes
  a little (a spacing table, an axis height) fails there.
"""

import json
from pathlib import Path

import numpy as np
import pytest

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
DATA = json.loads((ROOT / "tests" / "data" / "math_tex_boxes.json").read_text())
CORPUS = [line for line in (ROOT / "tests" / "data" / "math_corpus.txt").read_text().splitlines()
          if line and not line.startswith("#")]
SIZE = 10.0

MEDIAN = {"width": 0.15, "height": 0.06, "depth": 0.06}
P90 = {"width": 0.6, "height": 0.25, "depth": 0.25}


def distances(fontset):
    """[(formula, ours, TeX's)] in em for corpus formulas with a reference."""
    refs = DATA["sets"][fontset]
    scene = tw.Scene(10, 10)
    out = []
    for formula in CORPUS:
        tex = refs.get(formula)
        if tex is None:
            continue
        ours = np.array(scene.measure_math(formula, SIZE)) / SIZE
        out.append((formula, ours, np.array(tex)))
    return out


def test_each_formula_is_close_to_tex(fontset):
    rows = distances(fontset)
    assert len(rows) >= 40  # the data file covers the corpus
    for formula, ours, tex in rows:
        w, h, d = np.abs(ours - tex)
        assert w <= 0.35 + 0.15 * tex[0], (formula, ours, tex)
        assert h <= 0.5 and d <= 0.5, (formula, ours, tex)


def test_corpus_distance_to_tex(fontset):
    gaps = np.abs(np.array([ours - tex for _, ours, tex in distances(fontset)]))
    for k, name in enumerate(["width", "height", "depth"]):
        assert np.median(gaps[:, k]) <= MEDIAN[name], name
        assert np.percentile(gaps[:, k], 90) <= P90[name], name


def test_nested_delimiters_match_tex(fontset):
    # TeX keeps the size of a pair around a pair; only the 0.05 em gaps on
    # both sides of each body widen the module's row.
    formula = "$\\left( \\left[ \\left\\{ x \\right\\} \\right] \\right)$"
    tex = DATA["sets"][fontset].get(formula)
    if tex is None:
        pytest.skip("no TeX reference")
    w, a, d = tw.Scene(10, 10).measure_math(formula, SIZE)
    assert (a / SIZE, d / SIZE) == pytest.approx(tex[1:], abs=0.01)
    assert w / SIZE - tex[0] == pytest.approx(6 * 0.05, abs=0.05)
