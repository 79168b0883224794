"""Figure layout solver and tick locator."""

import json
from decimal import Decimal
import math
import re
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import _tarnwick_core as tw

ZERO = (0.0,) * 9


def bands(title_h=0, xlabel_h=0, ylabel_w=0, x_tick_h=0, y_tick_w=0, cbar_w=0, cbar_h=0,
          y_tick_min_w=0, right_w=0):
    return (float(title_h), float(xlabel_h), float(ylabel_w), float(x_tick_h), float(y_tick_w),
            float(cbar_w), float(cbar_h), float(y_tick_min_w), float(right_w))


def xywh(r):
    return (r.x, r.y, r.w, r.h)


# --- solve_layout -------------------------------------------------------------

def test_single_cell_defaults():
    lay = tw.solve_layout(200, 100, 1, 1, [ZERO])
    (ax,) = lay.axes
    assert xywh(ax.cell) == xywh(ax.plot) == (5, 5, 190, 90)
    assert xywh(lay.suptitle) == (5, 5, 190, 0)
    assert xywh(lay.legend) == (195, 5, 0, 90)
    assert (ax.cell.x1, ax.cell.y1) == (195, 95)
    assert repr(lay.suptitle) == "Rect(x=5.00, y=5.00, w=190.00, h=0.00)"


@pytest.mark.parametrize("ratios,widths,xs", [
    ((1, 3), (22.5, 67.5), (5, 37.5)),
    ((1, 0), (45, 45), (5, 60)),
    ((1, 2, 3), (45, 45), (5, 60)),
    ((1, -1), (45, 45), (5, 60)),
    ((1, math.nan), (45, 45), (5, 60)),
    ((1, math.inf), (45, 45), (5, 60)),
    (None, (45, 45), (5, 60)),
])
def test_column_ratios(ratios, widths, xs):
    lay = tw.solve_layout(110, 50, 1, 2, [], wspace=10, width_ratios=ratios)
    assert tuple(a.cell.w for a in lay.axes) == widths
    assert tuple(a.cell.x for a in lay.axes) == xs


def test_row_ratios_and_suptitle_shift_the_rows():
    lay = tw.solve_layout(100, 130, 2, 1, [], hspace=20, suptitle_h=10, height_ratios=[3, 1])
    # 130 - 10 margins - 10 suptitle - 20 gap = 90 shared 3:1.
    assert [xywh(a.cell) for a in lay.axes] == [(5, 15, 90, 67.5), (5, 102.5, 90, 22.5)]
    assert xywh(lay.legend) == (95, 15, 0, 110)


@pytest.mark.parametrize("nrows,ncols,count", [(0, 0, 1), (0, 3, 3), (2, 0, 2), (3, 4, 12)])
def test_zero_rows_or_columns_count_as_one(nrows, ncols, count):
    assert len(tw.solve_layout(300, 200, nrows, ncols, []).axes) == count


def test_cells_are_row_major_and_short_lists_pad_with_zeros():
    lay = tw.solve_layout(200, 200, 2, 2, [bands(title_h=1), bands(title_h=2), bands(title_h=3),
                                           bands(title_h=4), bands(title_h=99)])
    assert [a.title.h for a in lay.axes] == [1, 2, 3, 4]
    assert [(a.cell.x, a.cell.y) for a in lay.axes] == [(5, 5), (100, 5), (5, 100), (100, 100)]
    lay = tw.solve_layout(200, 200, 2, 2, [bands(title_h=7)])
    assert [a.title.h for a in lay.axes] == [7, 0, 0, 0]


def test_narrow_figure_gives_zero_width_columns_that_still_advance():
    lay = tw.solve_layout(8, 100, 1, 3, [], wspace=4)
    assert [a.cell.w for a in lay.axes] == [0, 0, 0]
    assert [a.cell.x for a in lay.axes] == [5, 9, 13]
    assert [a.plot.w for a in lay.axes] == [0, 0, 0]


@pytest.mark.parametrize("spans,expected", [
    ([(0, 0, 1, 2)], [(5, 5, 190, 90)]),           # both columns, gap included
    ([(1, 1, 1, 1)], [(105, 105, 90, 90)]),
    ([(7, 9, 1, 1)], [(105, 105, 90, 90)]),        # moved to the last row and column
    ([(0, 0, 0, 0)], [(5, 5, 90, 90)]),            # spans of zero count as one
    ([(0, 1, 5, 5)], [(105, 5, 90, 190)]),         # clamped to the grid
    ([(0, 0, 2**64 - 1, 2**64 - 1)], [(5, 5, 190, 190)]),
    ([], []),
])
def test_spans(spans, expected):
    lay = tw.solve_layout(200, 200, 2, 2, [ZERO], wspace=10, hspace=10, spans=spans)
    assert [xywh(a.cell) for a in lay.axes] == expected


def test_spans_take_records_in_their_own_order():
    lay = tw.solve_layout(200, 200, 2, 2, [bands(title_h=1), bands(title_h=2)],
                          spans=[(1, 0, 1, 2), (0, 0, 1, 1), (0, 1, 1, 1)])
    assert [(a.cell.y, a.title.h) for a in lay.axes] == [(100, 1), (5, 2), (5, 0)]


def test_bands_inside_a_cell():
    b = bands(title_h=10, xlabel_h=12, ylabel_w=14, x_tick_h=8, y_tick_w=10, cbar_w=20,
              y_tick_min_w=30, right_w=6)
    (a,) = tw.solve_layout(210, 110, 1, 1, [b]).axes
    # cell (5, 5, 200, 100); plot starts after the y label and max(10, 30).
    assert xywh(a.plot) == (49, 15, 130, 70)
    assert xywh(a.title) == (5, 5, 200, 10)
    assert xywh(a.ylabel) == (5, 5, 14, 100)
    assert xywh(a.y_tick) == (19, 15, 10, 70)
    assert a.plot.x - a.y_tick.x1 == 20  # the minimum-width gap
    assert xywh(a.x_tick) == (49, 85, 130, 8)
    assert xywh(a.xlabel) == (49, 93, 130, 12)
    assert xywh(a.cbar) == (185, 5, 20, 100)  # vertical, at the cell's right edge


def test_horizontal_colorbar_replaces_the_vertical_one():
    b = bands(xlabel_h=10, x_tick_h=5, cbar_w=20, cbar_h=8)
    (a,) = tw.solve_layout(210, 110, 1, 1, [b]).axes
    assert xywh(a.plot) == (5, 5, 180, 77)
    assert xywh(a.cbar) == (5, 97, 180, 8)


@pytest.mark.parametrize("b", [bands(title_h=500), bands(ylabel_w=300), bands(cbar_h=1e9),
                               bands(cbar_w=1e300, right_w=1e300), bands(xlabel_h=math.inf)])
def test_oversized_bands_clamp_the_plot_at_zero(b):
    (a,) = tw.solve_layout(200, 100, 1, 1, [b]).axes
    assert a.plot.w >= 0 and a.plot.h >= 0
    assert a.plot.w == 0 or a.plot.h == 0


def test_non_finite_sizes_never_give_negative_or_nan_cells():
    for w, h in [(math.nan, 100), (-50, math.inf), (math.inf, math.inf), (1e308, -1e308)]:
        for a in tw.solve_layout(w, h, 2, 2, [ZERO] * 4).axes:
            assert a.cell.w >= 0 and a.cell.h >= 0


def test_results_are_fresh_read_only_copies():
    lay = tw.solve_layout(200, 100, 1, 2, [ZERO, ZERO])
    first, second = lay.axes, lay.axes
    assert first is not second and first[0] is not second[0]
    assert [xywh(a.plot) for a in first] == [xywh(a.plot) for a in second]
    assert lay.axes[0].plot is not lay.axes[0].plot
    assert lay.suptitle is not lay.suptitle
    with pytest.raises(AttributeError):
        lay.suptitle.x = 3.0
    with pytest.raises(AttributeError):
        lay.axes = []
    with pytest.raises(AttributeError):
        first[0].plot = first[0].cell


@pytest.mark.parametrize("cls", ["Rect", "AxesLayout", "Layout"])
def test_result_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        getattr(tw, cls)()


def test_class_docs():
    assert tw.Rect.__doc__.startswith("An axis-aligned rectangle `(x, y, w, h)` returned by "
                                      "solve_layout.\n\n")
    assert tw.AxesLayout.__doc__.startswith("Computed rectangles for one axes.\n\n")
    assert tw.Layout.__doc__.startswith("The full solved figure layout.\n\n")
    assert "*horizontal* colorbar" in tw.solve_layout.__doc__


@pytest.mark.parametrize("x,text", [(5, "5.00"), (0.125, "0.12"), (0.375, "0.38"),
                                    (-0.001, "-0.00"), (1e20, "100000000000000000000.00"),
                                    (math.nan, "NaN"), (-math.inf, "-inf")])
def test_rect_repr_prints_two_decimals(x, text):
    (a,) = tw.solve_layout(100, 100, 1, 1, [bands(ylabel_w=x)]).axes
    assert repr(a.ylabel) == f"Rect(x=5.00, y=5.00, w={text}, h=90.00)"


@pytest.mark.parametrize("kwargs,error,words", [
    (dict(cells=[(0.0,) * 7]), TypeError,
     "argument 'cells': expected tuple of length 9, but got tuple of length 7"),
    (dict(cells=[[0.0] * 9]), TypeError, "argument 'cells': 'list' object is not an instance"),
    (dict(nrows=-1), OverflowError, None),
    (dict(nrows=1.0), TypeError, "argument 'nrows'"),
    (dict(spans=[(0, 0, 1)]), TypeError, "argument 'spans': expected tuple of length 4"),
    (dict(spans=[(0, 0, -1, 1)]), OverflowError, None),
    (dict(width_ratios="12"), TypeError, "argument 'width_ratios': Can't extract `str` to `Vec`"),
])
def test_argument_errors(kwargs, error, words):
    args = dict(width=100, height=100, nrows=1, ncols=1, cells=[])
    args.update(kwargs)
    with pytest.raises(error) as info:
        tw.solve_layout(**args)
    if words:
        assert str(info.value).startswith(words)


def test_huge_grids_are_refused_not_allocated():
    with pytest.raises(MemoryError):
        tw.solve_layout(100, 100, 2**40, 2**40, [])
    with pytest.raises(MemoryError):
        tw.solve_layout(100, 100, 2**62, 1, [], spans=[])


sizes = st.floats(-1e6, 1e6, allow_nan=False)
band_sizes = st.floats(0, 500, allow_nan=False)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(w=st.floats(0, 2000), h=st.floats(0, 2000), nrows=st.integers(0, 5),
       ncols=st.integers(0, 5), margin=st.floats(0, 50), hspace=st.floats(0, 40),
       wspace=st.floats(0, 40), sup=st.floats(0, 100), leg=st.floats(0, 100),
       cells=st.lists(st.tuples(*[band_sizes] * 9), max_size=30),
       spans=st.none() | st.lists(st.tuples(*[st.integers(0, 8)] * 4), max_size=8),
       wr=st.none() | st.lists(st.floats(-1, 10), max_size=6),
       hr=st.none() | st.lists(st.floats(-1, 10), max_size=6))
def test_layout_properties(w, h, nrows, ncols, margin, hspace, wspace, sup, leg, cells, spans,
                           wr, hr):
    lay = tw.solve_layout(w, h, nrows, ncols, cells, margin, hspace, wspace, sup, leg, spans, wr, hr)
    expected = len(spans) if spans is not None else max(nrows, 1) * max(ncols, 1)
    assert len(lay.axes) == expected
    tol = 1e-9 * (w + h + 1)
    for a in lay.axes:
        for r in (a.cell, a.plot, a.title, a.xlabel, a.ylabel, a.x_tick, a.y_tick, a.cbar):
            assert r.w >= 0 and r.h >= 0
        c = a.cell
        # Inside the figure minus margins (and below the suptitle band).
        if w >= 2 * margin + leg + max(ncols - 1, 0) * wspace:
            assert c.x >= margin - tol and c.x1 <= w - margin - leg + tol
        if h >= 2 * margin + sup + max(nrows - 1, 0) * hspace:
            assert c.y >= margin + sup - tol and c.y1 <= h - margin + tol
        assert a.plot.x >= c.x - tol and a.plot.y >= c.y - tol


# --- nice_ticks ---------------------------------------------------------------

def ticks(*args, **kw):
    return tw.nice_ticks(*args, **kw)


@pytest.mark.parametrize("args,expected", [
    ((0, 1), [(0.0, "0.0"), (0.2, "0.2"), (0.4, "0.4"), (0.6, "0.6"), (0.8, "0.8"),
              (1.0, "1.0")]),
    ((0, 100), [(0.0, "0"), (20.0, "20"), (40.0, "40"), (60.0, "60"), (80.0, "80"),
                (100.0, "100")]),
    ((-1, 1), [(-1.0, "-1.0"), (-0.5, "-0.5"), (0.0, "0.0"), (0.5, "0.5"), (1.0, "1.0")]),
    ((0, 0.001), [(0.0, "0.0000"), (0.0002, "0.0002"), (0.0004, "0.0004"), (0.0006, "0.0006"),
                  (0.0008, "0.0008"), (0.001, "0.0010")]),
    ((0, 3.7, 5), [(0.0, "0"), (1.0, "1"), (2.0, "2"), (3.0, "3")]),
    ((5.3, 5.3), [(5.3, "5")]),
    ((0.11, 0.19, 2), [(0.11, "0.1"), (0.19, "0.2")]),
    ((0, 1, 0), [(0.0, "0"), (1.0, "1")]),
    ((0, 1, 1), [(0.0, "0"), (1.0, "1")]),
    ((0, 1, 2), [(0.0, "0"), (1.0, "1")]),
    ((-2.5, 7.5), [(-2.0, "-2"), (0.0, "0"), (2.0, "2"), (4.0, "4"), (6.0, "6")]),
    ((0, 2.5, 2), [(0.0, "0.0"), (2.5, "2.5")]),
    ((1e-7, 5e-7, 5), [(1e-7, "0.0000001"), (2e-7, "0.0000002"), (3e-7, "0.0000003"),
                       (4e-7, "0.0000004"), (5e-7, "0.0000005")]),
    ((math.nan, 3), [(3.0, "3")]),
    ((3, math.nan), [(math.nan, "NaN")]),  # the lower bound is the one compared false
    ((math.nan, math.nan), [(math.nan, "NaN")]),
    ((math.inf, 1), [(1.0, "1")]),
    ((-math.inf, 1), [(-math.inf, "-inf")]),
    ((math.inf, math.inf), [(math.inf, "inf")]),
    ((-0.0, -0.0), [(0.0, "0")]),
])
def test_tick_cases(args, expected):
    got = ticks(*args)
    assert [label for _, label in got] == [label for _, label in expected]
    for (v, _), (e, _) in zip(got, expected):
        assert v == e or (math.isnan(v) and math.isnan(e))


def test_reversed_interval_gives_the_same_ticks():
    assert ticks(1, 0) == ticks(0, 1)
    assert ticks(100, -37, 4) == ticks(-37, 100, 4)


def test_zero_is_positive_and_labels_never_read_minus_zero():
    for lo, hi in [(-1, 1), (-0.3, 0.2), (-1e-9, 1e-9), (-5, 0)]:
        for v, label in ticks(lo, hi):
            if v == 0:
                assert math.copysign(1, v) == 1
            assert not (label.startswith("-") and set(label[1:]) <= set("0."))
    # A negative end point that rounds to zero at the shared decimals.
    assert ticks(-0.0049, -0.0004, 2) == [(-0.0049, "-0.005"), (-0.0004, "0.000")]


def test_huge_spans_stay_bounded_and_finite():
    got = ticks(-1e308, 1e308)
    assert 2 <= len(got) <= 8
    assert all(math.isfinite(v) for v, _ in got)
    assert got[0][0] >= -1e308 * (1 + 1e-12) and got[-1][0] <= 1e308 * (1 + 1e-12)
    assert [v for v, _ in got] == sorted(v for v, _ in got)
    got = ticks(-1.7e308, 1.7e308, 3)
    assert len(got) <= 4 and all(math.isfinite(v) for v, _ in got)


@pytest.mark.parametrize("lo,hi", [(5e-324, 1e-323), (1e20, 1e20 + 16384), (1e300, 1.5e300),
                                   (-1e-320, 1e-320), (2**53, 2**53 + 2)])
def test_extreme_intervals_terminate_with_few_ascending_ticks(lo, hi):
    got = ticks(lo, hi)
    values = [v for v, _ in got]
    assert 1 <= len(values) <= 8
    assert all(b > a for a, b in zip(values, values[1:]))


def test_max_ticks_conversion():
    with pytest.raises(OverflowError):
        ticks(0, 1, -1)
    with pytest.raises(TypeError, match="^argument 'max_ticks'"):
        ticks(0, 1, 7.0)
    with pytest.raises(TypeError, match="^argument 'vmin'"):
        ticks("0", 1)
    assert len(ticks(0, 1, 10**6)) > 7


def check_scientific(got):
    """Every label of the call is mantissa, "e", exponent; it reads back
    close to its value, and one significant digit fewer would merge two
    labels or put one a twentieth of a gap or more away from its tick."""
    pattern = re.compile(r"^-?[1-9](\.[0-9]*[1-9])?e(0|-?[1-9][0-9]*)$|^0$")
    digits = 1
    for v, label in got:
        assert pattern.match(label), label
        if label != "0":
            mantissa = label.split("e")[0].lstrip("-")
            digits = max(digits, len(mantissa.replace(".", "")))
            # Decimal: a label rounded up past the largest double reads back fine.
            assert abs(Decimal(label) - Decimal(v)) <= abs(Decimal(v)) * Decimal(10) ** (1 - digits)
    if digits > 1 and len(got) > 1:
        fewer = [f"{v:.{digits - 2}e}" for v, _ in got]
        gap = min(b - a for (a, _), (b, _) in zip(got, got[1:]))
        assert len(set(fewer)) < len(fewer) or any(
            abs(Decimal(f) - Decimal(v)) > Decimal(gap) / 20
            for f, (v, _) in zip(fewer, got) if math.isfinite(v))


def decimals_of(label):
    return len(label.split(".")[1]) if "." in label else 0


finite = st.floats(-1e300, 1e300, allow_nan=False, allow_infinity=False)


@settings(max_examples=400, deadline=None)
@given(a=st.floats(allow_nan=True) | finite, b=st.floats(allow_nan=True) | finite,
       max_ticks=st.integers(0, 30))
@example(a=-1e7, b=-4.999999999e16, max_ticks=5)  # a tick exactly at the allowance
def test_tick_properties(a, b, max_ticks):
    got = ticks(a, b, max_ticks)
    t = max(max_ticks, 2)
    assert 1 <= len(got) <= t + 1
    values = [v for v, _ in got]
    assert all(y > x for x, y in zip(values, values[1:]))
    lo, hi = min(a, b), max(a, b)
    if math.isfinite(lo) and math.isfinite(hi) and lo < hi and len(got) > 2:
        step = values[1] - values[0]
        for v in values:
            # The 12-digit clean-up may move a value by half a unit of its
            # twelfth digit on top of the 1e-9 * step allowance; the step read
            # back from two rounded ticks may itself be short by a few units
            # in the last place, hence the small relative slack.
            tol = (1e-9 * step + 5e-12 * abs(v)) * (1 + 1e-6)
            assert lo - tol <= v <= hi + tol
    labels = [label for _, label in got]
    assert len(set(labels)) == len(labels)
    if any("e" in label for label in labels if label not in ("inf", "-inf")):
        check_scientific(got)
        return
    d = {decimals_of(label) for _, label in got}
    assert len(d) == 1
    (d,) = d
    for v, label in got:
        assert not (label.startswith("-") and set(label[1:]) <= set("0."))
        if math.isfinite(v):
            assert float(label) == round(v, d)
        else:
            assert label == {math.inf: "inf", -math.inf: "-inf"}.get(v, "NaN")


TICK_TABLE = json.loads((Path(__file__).parent / "data" / "tick_labels.json").read_text())


def test_tick_table_labels_tell_ticks_apart_and_stay_in_range():
    """Ranges tiny, huge, near-equal, negative and crossing zero: no two
    ticks share a label, every tick lies within the range (give or take
    1e-9 of a step), and every case whose labels were already distinct and
    short keeps them exactly (tools/gen_tick_table.py recorded them)."""
    kept = 0
    for case in TICK_TABLE:
        lo, hi, t = case["vmin"], case["vmax"], case["max_ticks"]
        got = ticks(lo, hi, t)
        lo, hi = min(lo, hi), max(lo, hi)
        values = [v for v, _ in got]
        labels = [label for _, label in got]
        assert len(set(labels)) == len(labels), (case, got)
        # Fixed-point labels are short; scientific ones as long as they must be.
        scientific = all("e" in label or label == "0" for label in labels)
        assert scientific or all(len(label) <= 16 for label in labels), (case, got)
        if len(values) > 1:
            step = values[1] - values[0]
            for v in values:
                assert lo - 1e-9 * step <= v <= hi + 1e-9 * step, (case, got)
        if "labels" in case:
            assert labels == case["labels"], case
            kept += 1
    assert kept > len(TICK_TABLE) // 3  # the table holds mostly cases that worked


@pytest.mark.parametrize("args,labels", [
    ((1e-300, 3e-300), ["1e-300", "1.5e-300", "2e-300", "2.5e-300", "3e-300"]),
    ((-3e-300, -1e-300), ["-3e-300", "-2.5e-300", "-2e-300", "-1.5e-300", "-1e-300"]),
    ((0, 1e20, 3), ["0", "5e19", "1e20"]),
    ((0, 1e17, 3), ["0", "5e16", "1e17"]),  # "50000000000000000" is 17 characters
    ((2.5e9, 7.5e9, 3), ["2500000000", "5000000000", "7500000000"]),  # short: unchanged
    ((1e300, 1e300), ["1e300"]),
    ((-1e-300, 1e-300, 3), ["-1e-300", "0", "1e-300"]),
    # One digit would tell these apart but label -7.5e299 as "-8e299".
    ((-1e300, 1e300, 10), ["-1e300", "-7.5e299", "-5e299", "-2.5e299", "0", "2.5e299", "5e299",
                       "7.5e299", "1e300"]),
])
def test_scientific_labels(args, labels):
    assert [label for _, label in ticks(*args)] == labels


def test_snap_keeps_near_equal_ticks_inside_and_apart():
    lo, hi = -81.01203303860814, -81.01203303862201
    got = ticks(lo, hi)
    values = [v for v, _ in got]
    assert len(values) >= 2 and all(b > a for a, b in zip(values, values[1:]))
    assert all(hi <= v <= lo for v in values), got
    assert len({label for _, label in got}) == len(got)


def test_against_max_n_locator():
    ticker = pytest.importorskip("matplotlib.ticker")
    rng = np.random.default_rng(17)
    agree = more = 0
    for i in range(1000):
        max_ticks = int(rng.integers(2, 12))
        center = rng.normal() * 10.0 ** rng.integers(-6, 7)
        span = 10.0 ** rng.uniform(-6, 6)
        lo, hi = center - span * rng.uniform(), center + span * rng.uniform()
        ours = [v for v, _ in ticks(lo, hi, max_ticks)]
        theirs = ticker.MaxNLocator(nbins=max_ticks - 1, steps=[1, 2, 2.5, 5, 10]).tick_values(lo, hi)
        assert len(ours) <= max_ticks + 1
        if len(ours) > 2 and ours[1] - ours[0] >= (theirs[1] - theirs[0]) * (1 - 1e-9):
            # With a step at least as coarse, never more ticks than theirs plus one.
            assert len(ours) <= len(theirs) + 1, (lo, hi, max_ticks, ours, theirs)
        more += len(ours) > len(theirs) + 1
        inside = [v for v in theirs if lo - 1e-9 * span <= v <= hi + 1e-9 * span]
        agree += len(ours) == len(inside) and np.allclose(ours, inside, rtol=1e-12, atol=0)
    print(f"\nnice_ticks vs MaxNLocator on 1000 intervals: {agree} identical, "
          f"{more} with more than MaxNLocator's count plus one")
