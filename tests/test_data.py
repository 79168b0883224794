"""Data reductions: histograms, 2D histograms, hexagonal binning, kernel density,
contour lines, filled contour images and 3D projection, checked against numpy,
scipy and contourpy where an independent tool computes the same thing."""

import math

import numpy as np
import pytest

import _tarnwick_core as tw

NAN, INF = math.nan, math.inf


# --- finite ranges over long arrays ----------------------------------------

@pytest.mark.parametrize("n", [1_000, 3_000_001])
def test_long_ranges_match_numpy_and_keep_zero_signs(n):
    """Long arrays are scanned in parallel slices; bounds and zero signs stay
    those of one in-order pass."""
    rng = np.random.default_rng(n)
    x = rng.uniform(0.5, 2.0, size=n)
    x[rng.integers(0, n, 100)] = np.nan
    x[-7] = -np.inf
    x[n // 2] = 1e-300
    assert tw.data_range(x) == (1e-300, np.nanmax(x[np.isfinite(x)]))
    assert tw.positive_range(x) == (1e-300, np.nanmax(x[np.isfinite(x)]))
    x[n // 3] = -0.0
    x[n // 2] = 0.0
    lo, _ = tw.data_range(x)
    assert lo == 0.0 and math.copysign(1, lo) == -1
    y = -x
    y[n // 3], y[n // 2] = 0.0, -0.0
    _, hi = tw.data_range(y)
    assert hi == 0.0 and math.copysign(1, hi) == 1


# --- histogram --------------------------------------------------------------

@pytest.mark.parametrize(
    "values, bins, kw, edges, counts",
    [
        ([0, 1, 2, 3, 4], 4, {}, [0, 1, 2, 3, 4], [1, 1, 1, 2]),  # max joins the last bin
        ([5, 5, 5], 2, {}, [5, 5.5, 6], [3, 0]),  # empty extent opens by one
        ([NAN, INF], 2, {}, [0, 0.5, 1], [0, 0]),  # nothing finite: (0, 1)
        ([0.5, NAN], 2, {"range": (NAN, 1.0)}, [0, 0.5, 1], [0, 1]),  # unusable range
        ([1, 2, 10], 2, {"range": (0, 4), "density": True}, [0, 2, 4], [0.25, 0.25]),
        ([1, 2, 3], 0, {}, [1, 3], [3]),  # bins 0 means one bin
        ([1, 2, 3], 2, {"range": (3.0, 1.0)}, [3, 2, 1], [0, 0]),  # reversed: nothing counted
        ([-INF, 2, INF, 4], 2, {}, [2, 3, 4], [1, 1]),
        ([NAN], 3, {"density": True}, [0, 1 / 3, 2 / 3, 1], [0, 0, 0]),  # nothing to divide
        ([], 1, {}, [0, 1], [0]),
    ],
)
def test_histogram_cases(values, bins, kw, edges, counts):
    e, c = tw.histogram(values, bins, **kw)
    assert e == pytest.approx(edges, rel=1e-15) and c == counts


@pytest.mark.parametrize("n, bins", [(1000, 7), (200_000, 64), (3_000_000, 1000)])
def test_histogram_matches_numpy(n, bins):
    """Sizes span the serial path and the sliced parallel one."""
    rng = np.random.default_rng(n)
    x = rng.normal(size=n)
    x[::97] = np.nan
    x[1::101] = np.inf
    lo, hi = -2.5, 3.0
    edges, counts = tw.histogram(x, bins, range=(lo, hi))
    ref_c, ref_e = np.histogram(x[np.isfinite(x)], bins, range=(lo, hi))
    # Same edge arithmetic: i * w + lo.
    np.testing.assert_array_equal(edges, np.arange(bins + 1) * ((hi - lo) / bins) + lo)
    np.testing.assert_allclose(edges, ref_e, rtol=0, atol=1e-12)
    # No value of a continuous sample sits exactly on an inner edge.
    finite = x[np.isfinite(x)]
    assert not np.isin(finite, ref_e[1:-1]).any()
    np.testing.assert_array_equal(counts, ref_c)
    # Without a range: the finite extent, as numpy takes it from the finite values.
    e2, c2 = tw.histogram(x, bins)
    ref_c2, ref_e2 = np.histogram(finite, bins)
    np.testing.assert_allclose(e2, ref_e2, rtol=1e-14)
    np.testing.assert_array_equal(c2, ref_c2)


def test_histogram_density_integrates_to_one_like_numpy():
    x = np.random.default_rng(3).gamma(2.0, size=50_000)
    edges, dens = tw.histogram(x, 40, density=True)
    ref, _ = np.histogram(x, 40, density=True)
    np.testing.assert_allclose(dens, ref, rtol=1e-12)
    assert float(np.sum(np.diff(edges) * dens)) == pytest.approx(1.0, rel=1e-12)


def test_histogram_input_forms_agree():
    x = np.random.default_rng(5).uniform(-1, 1, size=999)
    ref = tw.histogram(x, 9)
    assert tw.histogram(x.tolist(), 9) == ref
    assert tw.histogram(x.astype(np.float32).astype(np.float64)[::1], 9)[1] == tw.histogram(
        x.astype(np.float32), 9)[1]
    assert tw.histogram(memoryview(x), 9) == ref


@pytest.mark.parametrize("bins", [2**40, 2**62, 2**64 - 1])
def test_histogram_bin_count_beyond_memory_raises(bins):
    with pytest.raises(MemoryError, match=r"^histogram would allocate \d+ bins"):
        tw.histogram([1.0, 2.0], bins)


@pytest.mark.parametrize(
    "kw, exc",
    [
        ({"bins": -1}, OverflowError),
        ({"bins": 2.0}, TypeError),
        ({"bins": 2, "range": [0, 1]}, TypeError),
        ({"bins": 2, "density": 1}, TypeError),
    ],
)
def test_histogram_argument_errors(kw, exc):
    with pytest.raises(exc):
        tw.histogram([1.0], **kw)


# --- hist2d -----------------------------------------------------------------

@pytest.mark.parametrize("nx, ny", [(0, 5), (5, 0), (0, 0)])
def test_hist2d_needs_bins(nx, ny):
    with pytest.raises(ValueError) as e:
        tw.hist2d([0.5], [0.5], nx, ny, 0, 1, 0, 1)
    assert str(e.value) == "hist2d needs at least one bin on each axis; got nx=0 or ny=0"


def test_hist2d_guard_raises_before_allocating():
    with pytest.raises(MemoryError) as e:
        tw.hist2d([0.5], [0.5], 100000, 100000, 0, 1, 0, 1)
    assert str(e.value) == (
        "hist2d would allocate 100000 x 100000 bins (400.0 GB, limit 4 GB); "
        "reduce the resolution or the bin count")


@pytest.mark.parametrize(
    "xs, ys, bounds, nonzero",
    [
        ([1.0], [1.0], (0, 1, 0, 1), {3 * 2 - 1: 1}),  # (xhi, yhi): the last cell
        ([0.0], [0.0], (0, 1, 0, 1), {0: 1}),
        ([0.5, NAN, 0.5], [0.5, 0.5, INF], (0, 1, 0, 1), {1 + 3 * 1: 1}),  # NaN/inf drop pairs
        ([0.2, 0.9], [0.9], (0, 1, 0, 1), {0 + 3 * 1: 1}),  # shorter length decides
        ([0.5], [0.5], (1, 0, 0, 1), {}),  # reversed bounds exclude everything
        ([1.5, -0.1], [0.5, 0.5], (0, 1, 0, 1), {}),  # outside the box
        ([0.5], [0.5], (0.5, 0.5, 0, 1), {3: 1}),  # empty x span counts with span 1
    ],
)
def test_hist2d_cases(xs, ys, bounds, nonzero):
    grid = tw.hist2d(xs, ys, 3, 2, *bounds)
    assert len(grid) == 6
    assert {i: c for i, c in enumerate(grid) if c} == nonzero


@pytest.mark.parametrize("n", [5000, 400_000])
def test_hist2d_matches_numpy(n):
    rng = np.random.default_rng(n)
    x = rng.normal(size=n)
    y = 0.6 * x + rng.normal(size=n)
    x[::53] = np.nan
    nx, ny, (xlo, xhi), (ylo, yhi) = 30, 20, (-2.0, 2.5), (-3.0, 2.0)
    grid = np.array(tw.hist2d(x, y, nx, ny, xlo, xhi, ylo, yhi)).reshape(ny, nx)
    ok = np.isfinite(x) & np.isfinite(y)
    ref, ex, ey = np.histogram2d(x[ok], y[ok], bins=(nx, ny), range=((xlo, xhi), (ylo, yhi)))
    assert not np.isin(x[ok], ex[1:-1]).any() and not np.isin(y[ok], ey[1:-1]).any()
    np.testing.assert_array_equal(grid, ref.T)  # rows of the flat list are y bins


# --- hexbin -----------------------------------------------------------------

@pytest.mark.parametrize("gridsize, ny, cells", [(10, 5, 116), (1, 1, 5), (0, 1, 5), (100, 57, 11558)])
def test_hexbin_lattice_sizes(gridsize, ny, cells):
    out, sx, sy = tw.hexbin([], [], gridsize, 0, 1, 0, 1)
    assert len(out) == cells
    assert sy == pytest.approx(1 / ny, rel=1e-15)
    nx = max(gridsize, 1)
    assert sx == pytest.approx(1 / nx, rel=1e-8)
    # Lattice 1 first, rows of y outer, then the offset lattice 2.
    assert out[0][:2] == pytest.approx((-1e-9, 0.0))
    assert out[1][1] == 0.0 and out[nx + 1][1] == pytest.approx(sy)
    assert out[(nx + 1) * (ny + 1)][:2] == pytest.approx((-1e-9 + sx / 2, sy / 2))


@pytest.mark.parametrize(
    "bounds, xext, yext",
    [
        ((0, 0, 0, 1), (-0.1, 0.1), (0, 1)),
        ((2, 2, -1, -1), (1.8, 2.2), (-1.1, -0.9)),
        ((1, 0, 1, 0), (0, 1), (0, 1)),  # reversed bounds are put in order
    ],
)
def test_hexbin_extents(bounds, xext, yext):
    out, sx, sy = tw.hexbin([], [], 4, *bounds)
    xs = [c[0] for c in out]
    ys = [c[1] for c in out]
    pad = (xext[1] - xext[0]) * 1e-9
    assert min(xs) == pytest.approx(xext[0] - pad, abs=1e-12)
    assert min(ys) == pytest.approx(yext[0], abs=1e-12) and max(ys) == pytest.approx(yext[1])
    assert sx * 4 == pytest.approx(xext[1] - xext[0] + 2 * pad)


def test_hexbin_counts_match_a_brute_force_nearest_centre():
    """Every sample goes to the nearest centre of either lattice, distances in
    lattice steps with y weighted by 3 (here by exhaustive search)."""
    rng = np.random.default_rng(11)
    x = rng.uniform(-1, 2, size=3000)
    y = rng.normal(0.5, 0.4, size=3000)
    y[::41] = np.nan
    out, sx, sy = tw.hexbin(x, y, 12, -1, 2, -0.5, 1.5)
    assert sum(c[2] for c in out) > np.count_nonzero((y >= -0.5) & (y <= 1.5))
    centres = np.array([c[:2] for c in out])
    counts = np.array([c[2] for c in out])
    keep = np.isfinite(y) & (y >= -0.5) & (y <= 1.5)
    px, py = x[keep], y[keep]
    d = ((px[:, None] - centres[None, :, 0]) / sx) ** 2 + 3 * (
        (py[:, None] - centres[None, :, 1]) / sy) ** 2
    ref = np.bincount(np.argmin(d, axis=1), minlength=len(out))
    # Samples outside the y range count too where their nearest centre exists,
    # so compare the inside ones alone.
    out_in, _, _ = tw.hexbin(px, py, 12, -1, 2, -0.5, 1.5)
    np.testing.assert_array_equal([c[2] for c in out_in], ref)


def test_hexbin_large_input_equals_small_slices():
    """The parallel count of 10^6 points equals the sum of separately counted parts."""
    rng = np.random.default_rng(2)
    x = rng.normal(size=1_000_000)
    y = x * 0.5 + rng.normal(size=1_000_000)
    whole = np.array([c[2] for c in tw.hexbin(x, y, 30, -4, 4, -4, 4)[0]])
    parts = sum(np.array([c[2] for c in tw.hexbin(x[i:i + 50_000], y[i:i + 50_000], 30,
                                                        -4, 4, -4, 4)[0]])
                for i in range(0, 1_000_000, 50_000))
    np.testing.assert_array_equal(whole, parts)


def test_binning_vector_and_one_by_one_paths_agree():
    """Inputs of fewer than four values take the one-by-one loops only; their
    counts summed over slices equal the counts of the whole input."""
    rng = np.random.default_rng(8)
    x = rng.normal(size=900)
    y = rng.normal(size=900)
    x[::17] = np.nan
    y[5::23] = -np.inf
    b = (-2.0, 2.5, -1.5, 3.0)
    whole = np.array([c[2] for c in tw.hexbin(x, y, 9, *b)[0]])
    parts = sum(np.array([c[2] for c in tw.hexbin(x[i:i + 3], y[i:i + 3], 9, *b)[0]])
                for i in range(0, 900, 3))
    np.testing.assert_array_equal(whole, parts)
    hist = tw.histogram(x, 13, range=(-2.0, 2.0))[1]
    parts = sum(np.array(tw.histogram(x[i:i + 3], 13, range=(-2.0, 2.0))[1])
                for i in range(0, 900, 3))
    np.testing.assert_array_equal(hist, parts)


@pytest.mark.parametrize("gridsize", [10**6, 2**64 - 1])
def test_hexbin_huge_gridsize_raises(gridsize):
    with pytest.raises(MemoryError, match=r"^hexbin would allocate gridsize"):
        tw.hexbin([0.5], [0.5], gridsize, 0, 1, 0, 1)


# --- kernel density ---------------------------------------------------------

@pytest.mark.parametrize(
    "samples, grid, bw, expected",
    [
        ([0.0], [0.0], 1.0, [1 / math.sqrt(2 * math.pi)]),
        ([5, 5, 5], [5.0, 6.0], 0.0, [1 / math.sqrt(2 * math.pi),
                                      math.exp(-0.5) / math.sqrt(2 * math.pi)]),  # h = 1
        ([], [1.0, 2.0, 3.0], 1.0, [0.0, 0.0, 0.0]),
        ([1.0, 2.0], [], 1.0, []),
        ([0.0], [2.0], 2.0, [math.exp(-0.5) / (2 * math.sqrt(2 * math.pi))]),
        ([0.0], [1e6], 1.0, [0.0]),  # far tail underflows to zero, not NaN
    ],
)
def test_kde_cases(samples, grid, bw, expected):
    assert tw.gaussian_kde(samples, grid, bw) == pytest.approx(expected, rel=1e-15, abs=0)


@pytest.mark.parametrize("bad", [0.0, -1.0, NAN])
def test_kde_non_positive_bandwidth_selects_scotts_rule(bad):
    x = np.random.default_rng(1).normal(size=500)
    grid = np.linspace(-4, 4, 33)
    h = x.std() * len(x) ** -0.2  # population deviation, no extra factor
    np.testing.assert_allclose(tw.gaussian_kde(x, grid, bad), tw.gaussian_kde(x, grid, h),
                               rtol=1e-13)


def test_kde_nan_sample_poisons_every_density():
    assert all(math.isnan(d) for d in tw.gaussian_kde([0.0, NAN], [0.0, 1.0], 1.0))


@pytest.mark.parametrize("n, m, h", [(1, 7, 0.3), (37, 101, 0.8), (10_000, 1000, 0.05)])
def test_kde_matches_scipy(n, m, h):
    """scipy scales its kernel by the sample deviation (ddof=1): bw_method = h / std."""
    from scipy import stats
    rng = np.random.default_rng(n)
    x = rng.normal(size=n) * 2.0 + 1.0
    if n == 1:
        x = np.array([0.25])
    grid = np.linspace(x.min() - 3 * h, x.max() + 3 * h, m)
    ours = np.array(tw.gaussian_kde(x, grid, h))
    if n == 1:  # scipy cannot scale a single sample; the density is the kernel itself
        ref = np.exp(-0.5 * ((grid - x[0]) / h) ** 2) / (h * math.sqrt(2 * math.pi))
    else:
        ref = stats.gaussian_kde(x, bw_method=h / x.std(ddof=1))(grid)
    big = ref > 1e-300
    np.testing.assert_allclose(ours[big], ref[big], rtol=1e-12)


def test_kde_integrates_to_one_and_vector_lanes_match_scalar_tail():
    x = np.random.default_rng(4).standard_t(5, size=2000)
    grid = np.linspace(-60, 60, 120_001)
    d = np.array(tw.gaussian_kde(x, grid, 0.0))
    assert float(np.trapezoid(d, grid)) == pytest.approx(1.0, abs=1e-9)
    # A grid point computed alone (the one-by-one path) equals the same point
    # computed inside a block of four.
    for g in grid[[0, 1, 5, 60_000, 120_000]]:
        assert tw.gaussian_kde(x, [g], 0.0)[0] == d[np.searchsorted(grid, g)]


# --- contour lines ----------------------------------------------------------

def lines(values, w, h, levels):
    return tw.contour_lines(np.asarray(values, dtype=float).ravel(), w, h, levels)


def test_contour_open_line_on_two_by_two():
    assert lines([[0, 0], [0, 1]], 2, 2, [0.5]) == [(0, False, [(1.0, 0.5), (0.5, 1.0)])]


def test_contour_ring_in_walk_order():
    field = [[0, 0, 0], [0, 1, 0], [0, 0, 0]]
    assert lines(field, 3, 3, [0.5]) == [
        (0, True, [(1.0, 0.5), (0.5, 1.0), (1.0, 1.5), (1.5, 1.0)])]


@pytest.mark.parametrize(
    "field, level, expected",
    [
        # Mean 0.5 >= 0.5: the centre is above, joining top-right and bottom-left.
        ([[1, 0], [0, 1]], 0.5, [(0, False, [(0.5, 0.0), (1.0, 0.5)]),
                                 (0, False, [(0.5, 1.0), (0.0, 0.5)])]),
        # Mean 0.5 < 0.6: the centre is below, the other pairing.
        ([[1, 0], [0, 1]], 0.6, [(0, False, [(0.0, 0.4), (0.4, 0.0)]),
                                 (0, False, [(1.0, 0.6), (0.6, 1.0)])]),
        ([[0, 1], [1, 0]], 0.5, [(0, False, [(0.0, 0.5), (0.5, 0.0)]),
                                 (0, False, [(1.0, 0.5), (0.5, 1.0)])]),
    ],
)
def test_contour_saddles(field, level, expected):
    got = [(i, c, [(round(x, 12), round(y, 12)) for x, y in p])
           for i, c, p in lines(field, 2, 2, [level])]
    assert got == expected


def test_contour_nan_splits_a_ring():
    field = np.zeros((4, 4))
    field[1:3, 1:3] = 1.0
    ring = lines(field, 4, 4, [0.5])
    assert len(ring) == 1 and ring[0][1] and len(ring[0][2]) == 8
    field[0, 0] = np.nan  # removes the top-left cell only
    cut = lines(field, 4, 4, [0.5])
    # The ring opens where the cell was: its two crossings become the ends.
    assert [(lvl, closed, len(p)) for lvl, closed, p in cut] == [(0, False, 8)]
    assert set(cut[0][2]) == set(ring[0][2])
    assert {cut[0][2][0], cut[0][2][-1]} == {(1.0, 0.5), (0.5, 1.0)}


@pytest.mark.parametrize("w, h", [(1, 5), (5, 1), (1, 1), (0, 0)])
def test_contour_degenerate_grids(w, h):
    assert tw.contour_lines([1.0] * max(w * h, 1), w, h, [0.5]) == []


def test_contour_levels_keep_their_index_and_order():
    field = [[0, 0, 0], [0, 2, 0], [0, 0, 0]]
    out = lines(field, 3, 3, [5.0, NAN, 1.0, INF, 0.5])
    assert [r[0] for r in out] == [2, 4]
    assert lines(field, 3, 3, []) == []


@pytest.mark.parametrize(
    "fn, extra",
    [(tw.contour_lines, ([0.5],)), (tw.contourf_image, ([0.0, 1.0], b"\xff" * 4, 1))],
)
def test_grid_checks(fn, extra):
    name = fn.__name__
    with pytest.raises(ValueError) as e:
        fn([1.0] * 5, 3, 2, *extra)
    assert str(e.value) == (f"{name}: grid is 3x2 = 6 values but only 5 were given; "
                            "rows must all be the same length")
    with pytest.raises(ValueError) as e:
        fn([1.0], 2**33, 2**33, *extra)
    assert str(e.value) == f"{name}: grid shape {2**33}x{2**33} overflows"
    fn([1.0] * 7, 3, 2, *extra)  # longer values are fine


def _segments(lines_, ndigits=6):
    segs = set()
    for pts, closed in lines_:
        pts = [(round(float(x), ndigits), round(float(y), ndigits)) for x, y in pts]
        pairs = list(zip(pts, pts[1:])) + ([(pts[-1], pts[0])] if closed else [])
        segs.update(tuple(sorted(p)) for p in pairs)
    return segs


@pytest.mark.parametrize("seed, shape", [(0, (40, 60)), (1, (97, 31)), (2, (150, 150)),
                                         (3, (70, 64)), (4, (33, 129))])
def test_contour_lines_trace_what_contourpy_traces(seed, shape):
    import contourpy
    rng = np.random.default_rng(seed)
    h, w = shape
    yy, xx = np.mgrid[0:h, 0:w]
    z = np.zeros(shape)
    for _ in range(6):  # a smooth random field: a few random waves
        kx, ky, ph = rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), rng.uniform(0, 6.3)
        z += rng.uniform(0.5, 1.5) * np.sin(kx * xx + ky * yy + ph)
    levels = np.linspace(z.min(), z.max(), 9)[1:-1]
    ours = tw.contour_lines(z.ravel(), w, h, levels)
    gen = contourpy.contour_generator(z=z, line_type="SeparateCode")
    for i, lv in enumerate(levels):
        pts, codes = gen.lines(lv)
        ref = [(p, c[-1] == 79) for p, c in zip(pts, codes)]  # 79: CLOSEPOLY
        if any(closed for _, closed in ref):
            ref = [(p[:-1], True) if closed else (p, False) for p, closed in ref]
        mine = [(pts_, closed) for lvl, closed, pts_ in ours if lvl == i]
        assert _segments(mine) == _segments(ref)
        assert sorted(c for _, c in mine) == sorted(c for _, c in ref)


def _reference_contours(z, levels):
    """Marching squares with an edge map, written out plainly: the segment
    order, the saddle rule and the walk that give the result its order."""
    h, w = z.shape
    out = []
    for li, lv in enumerate(levels):
        segs = []
        for r in range(h - 1):
            for c in range(w - 1):
                tl, tr, br, bl = z[r, c], z[r, c + 1], z[r + 1, c + 1], z[r + 1, c]
                case = 8 * (tl >= lv) + 4 * (tr >= lv) + 2 * (br >= lv) + (bl >= lv)
                if case in (0, 15) or not np.isfinite([tl, tr, br, bl]).all():
                    continue
                k = r * w + c

                def t(p, q):
                    return 0.5 if q == p else (lv - p) / (q - p)

                top = ((c + t(tl, tr), float(r)), 2 * k)
                left = ((float(c), r + t(tl, bl)), 2 * k + 1)
                right = ((c + 1.0, r + t(tr, br)), 2 * k + 3)
                bot = ((c + t(bl, br), r + 1.0), 2 * (k + w))
                m = (tl + tr + br + bl) * 0.25
                pairs = {1: [(bot, left)], 14: [(bot, left)], 2: [(right, bot)],
                         13: [(right, bot)], 3: [(right, left)], 12: [(right, left)],
                         4: [(top, right)], 11: [(top, right)], 6: [(top, bot)],
                         9: [(top, bot)], 7: [(top, left)], 8: [(top, left)]}
                if case in (5, 10):
                    pairs[case] = ([(top, right), (bot, left)] if (case == 5) == (m < lv)
                                   else [(left, top), (right, bot)])
                segs += pairs[case]
        edges = {}
        for i, (a, b) in enumerate(segs):
            edges.setdefault(a[1], []).append(i)
            edges.setdefault(b[1], []).append(i)
        used = [False] * len(segs)

        def walk(s, e0):
            a, b = segs[s]
            pts, e = [a[0] if a[1] == e0 else b[0]], e0
            while True:
                used[s] = True
                a, b = segs[s]
                f, fp = (b[1], b[0]) if a[1] == e else (a[1], a[0])
                if f == e0:
                    return (li, True, pts)
                pts.append(fp)
                nxt = [x for x in edges[f] if not used[x]]
                if not nxt:
                    return (li, False, pts)
                s, e = nxt[0], f

        for s, (a, b) in enumerate(segs):
            if not used[s]:
                if len(edges[a[1]]) == 1:
                    out.append(walk(s, a[1]))
                elif len(edges[b[1]]) == 1:
                    out.append(walk(s, b[1]))
        out += [walk(s, segs[s][0][1]) for s in range(len(segs)) if not used[s]]
    return out


@pytest.mark.parametrize("seed", range(6))
def test_contour_lines_match_a_plain_reference(seed):
    # Coarse values give equal corners, saddles and crossings on grid points;
    # NaN and infinities cut lines. Widths around 64 cross word boundaries.
    rng = np.random.default_rng(seed)
    h, w = [(9, 7), (13, 64), (6, 65), (20, 129), (31, 3), (40, 40)][seed]
    z = np.round(rng.normal(size=(h, w)).cumsum(axis=1), 1)
    z[rng.random(z.shape) < 0.03] = NAN
    z[rng.random(z.shape) < 0.01] = INF
    levels = [0.0, 0.5, -1.0, 1.5, NAN]
    assert tw.contour_lines(z.ravel(), w, h, levels) == _reference_contours(z, levels)


def test_contour_result_objects():
    import gc
    z = np.add.outer(np.arange(5.0), np.arange(300.0))  # taller numbers than columns
    out = tw.contour_lines(z.ravel(), 300, 5, [2.0, 150.5])
    coords = [v for _, _, p in out for pt in p for v in pt]
    assert coords and all(type(v) is float for v in coords)
    assert all(type(pt) is tuple and len(pt) == 2 for _, _, p in out for pt in p)
    # Whole-number coordinates share objects; the collector is left as it was.
    assert gc.isenabled()
    gc.disable()
    try:
        assert tw.contour_lines(z.ravel(), 300, 5, [2.0, 150.5]) == out
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_contour_large_field_is_stable_across_calls():
    z = np.random.default_rng(9).normal(size=(300, 400)).cumsum(axis=0).cumsum(axis=1)
    levels = np.linspace(z.min(), z.max(), 12)
    a = tw.contour_lines(z.ravel(), 400, 300, levels)
    b = tw.contour_lines(z.ravel(), 400, 300, levels)
    assert a == b
    # Every level traced alone gives the same lines as in the full call.
    for i in (0, 5, 11):
        alone = [(i, c, p) for _, c, p in tw.contour_lines(z.ravel(), 400, 300, [levels[i]])]
        assert alone == [r for r in a if r[0] == i]


# --- filled contour image ---------------------------------------------------

RED_, GREEN_, BLUE_ = b"\xff\x00\x00\xff", b"\x00\xff\x00\xff", b"\x00\x00\xff\x80"


def pixels(buf, width):
    return [buf[i:i + 4] for i in range(0, len(buf), 4)]


def test_contourf_two_by_two():
    # v(0,0)=0 (row 0) is drawn bottom-left, v(0,1)=2 (row 1) top-left.
    buf, w, h = tw.contourf_image([0.0, 1.0, 2.0, 3.0], 2, 2, [0, 1, 2, 3], RED_ + GREEN_ + BLUE_, 1)
    assert (w, h) == (2, 2)
    assert pixels(buf, w) == [BLUE_, BLUE_, RED_, GREEN_]  # 2, 3 on top; 0, 1 below


@pytest.mark.parametrize(
    "w, h, upsample, size",
    [(2, 2, 0, (2, 2)), (3, 2, 4, (9, 5)), (5, 4, 1, (5, 4)), (2, 3, 3, (4, 7))],
)
def test_contourf_sizes(w, h, upsample, size):
    buf, W, H = tw.contourf_image(np.arange(w * h, dtype=float), w, h, [0, w * h], RED_, upsample)
    assert (W, H) == size and len(buf) == 4 * W * H


@pytest.mark.parametrize(
    "values, w, h, edges",
    [([0.0, 1.0, 2.0, 3.0], 2, 2, [0.5]), ([1.0, 2.0], 1, 2, [0, 3]), ([1.0, 2.0], 2, 1, [0, 3]),
     ([0.0] * 4, 2, 2, [])],
)
def test_contourf_empty_results(values, w, h, edges):
    assert tw.contourf_image(values, w, h, edges, RED_, 2) == (b"", 0, 0)


def test_contourf_band_membership():
    # Upsample 1 puts every pixel on a node: its value is the field value.
    vals = [0.0, 1.0, 2.0, 3.0 + 1e-12, -1e-12, 3.1, -0.5, 1.5]
    buf, w, h = tw.contourf_image(vals, 4, 2, [0.0, 1.0, 2.0, 3.0], RED_ + GREEN_ + BLUE_, 1)
    top, bottom = pixels(buf, w)[:4], pixels(buf, w)[4:]
    # Field row 1 on top: -1e-12 joins band 0 (within eps); 3.1 and -0.5 are outside.
    assert top == [RED_, b"\0\0\0\0", b"\0\0\0\0", GREEN_]
    # Row 0: 1.0 and 2.0 belong to the band above them; 3 + 1e-12 to the last.
    assert bottom == [RED_, GREEN_, BLUE_, BLUE_]


@pytest.mark.parametrize(
    "shape, nan_at, holes",
    [
        # Each pixel reads the four corners of its cell (clamped at the last
        # row and column); a NaN among them clears it.
        ((3, 3), (1, 1), [(i, j) for i in range(1, 5) for j in range(4)]),
        ((3, 4), (0, 0), [(i, j) for i in (3, 4) for j in (0, 1)]),
    ],
)
def test_contourf_nan_clears_the_pixels_reading_it(shape, nan_at, holes):
    z = np.ones(shape)
    z[nan_at] = np.nan
    buf, w, h = tw.contourf_image(z.ravel(), shape[1], shape[0], [0, 2], RED_, 2)
    a = np.frombuffer(buf, np.uint8).reshape(h, w, 4)
    assert sorted(zip(*np.nonzero(a[..., 3] == 0))) == holes


def test_contourf_matches_bilinear_reference():
    rng = np.random.default_rng(3)
    z = rng.normal(size=(6, 7))
    z[4, 2] = np.nan
    edges = np.array([-3.0, -1.0, -0.2, 0.4, 1.0, 3.5])
    lut = bytes(range(4 * 5))
    F = 3
    buf, W, H = tw.contourf_image(z.ravel(), 7, 6, edges, lut, F)
    img = np.frombuffer(buf, np.uint8).reshape(H, W, 4)
    fy = (H - 1 - np.arange(H))[:, None] / F
    fx = np.arange(W)[None, :] / F
    r0 = np.floor(fy).astype(int)
    c0 = np.floor(fx).astype(int)
    r1 = np.minimum(r0 + 1, 5)
    c1 = np.minimum(c0 + 1, 6)
    tx, ty = fx - c0, fy - r0
    top = z[r0, c0] + tx * (z[r0, c1] - z[r0, c0])
    bot = z[r1, c0] + tx * (z[r1, c1] - z[r1, c0])
    with np.errstate(invalid="ignore"):
        val = (bot - top) * ty + top
    band = np.clip(np.searchsorted(edges, val, side="right") - 1, 0, 4)
    inside = (val >= edges[0]) & (val <= edges[-1])
    want = np.where(inside[..., None], np.frombuffer(lut, np.uint8).reshape(5, 4)[band], 0)
    np.testing.assert_array_equal(img, want)


def test_contourf_overflowing_interpolation_is_left_transparent():
    """Between -1.7e308 and 1.7e308 the interpolation overflows to NaN: such a
    pixel has no band, even when the outer edges are infinitely wide."""
    big = 1.7e308
    buf, w, h = tw.contourf_image([-big, big, -big, big], 2, 2, [-1e308, 1e308], RED_, 2)
    a = np.frombuffer(buf, np.uint8).reshape(h, w, 4)
    assert (w, h) == (3, 3)
    # Columns 0 and 1 interpolate across the overflowing difference (even a
    # zero weight times infinity is NaN); column 2 reads one column only.
    assert (a[:, :2, 3] == 0).all() and (a[:, 2, 3] == 255).all()


def test_contourf_short_lut_is_a_value_error_not_a_crash():
    with pytest.raises(ValueError, match="^contourf_image: band 1 has no colour in band_lut$"):
        tw.contourf_image([0.0, 0.0, 2.0, 2.0], 2, 2, [0, 1, 2], RED_, 1)


def test_contourf_guard():
    with pytest.raises(MemoryError) as e:
        tw.contourf_image([0.0] * 4, 2, 2, [0, 1], RED_, 40_000)
    assert str(e.value) == ("contourf_image would allocate 40001 x 40001 px (6.4 GB, limit 4 GB); "
                            "reduce the resolution or the bin count")
    with pytest.raises(MemoryError):
        tw.contourf_image([0.0] * 4, 2, 2, [0, 1], RED_, 2**63)


# --- 3D projection ----------------------------------------------------------

def basis(elev, azim):
    e, a = np.radians(elev), np.radians(azim)
    n = np.array([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)])
    n = n / np.linalg.norm(n)
    r = np.array([-n[1], n[0], 0.0])
    if r @ r < 1e-12:
        r = np.array([1.0, 0.0, 0.0])
    r = r / np.linalg.norm(r)
    return n, r, np.cross(n, r)


@pytest.mark.parametrize("elev, azim", [(0, 0), (30, -60), (90, 0), (-90, 45), (12.5, 200)])
def test_cube_bbox_matches_numpy(elev, azim):
    _, r, u = basis(elev, azim)
    corners = np.array([[x, y, z] for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)])
    want = ((corners @ r).min(), (corners @ r).max(), (corners @ u).min(), (corners @ u).max())
    got = tw.cube_screen_bbox(elev, azim)
    assert got == pytest.approx(want, abs=1e-15)
    assert got[0] == -got[1] and got[2] == -got[3]


def test_cube_bbox_basics():
    assert tw.cube_screen_bbox(0, 0) == (-0.5, 0.5, -0.5, 0.5)
    assert tw.cube_screen_bbox(90, 0) == pytest.approx((-0.5, 0.5, -0.5, 0.5))


@pytest.mark.parametrize("elev, azim, n", [(30, -60, 50), (90, 0, 7), (-20, 135, 200_000)])
def test_project3d_matches_numpy(elev, azim, n):
    rng = np.random.default_rng(n)
    xs, ys, zs = rng.uniform(-3, 5, size=(3, n))
    lim = dict(xmin=-3.0, xspan=8.0, ymin=-2.0, yspan=6.0, zmin=0.0, zspan=5.0)
    dev = dict(ccx=200.0, ccy=150.0, scx=0.01, scy=-0.02, scale=180.0)
    dx, dy, depth = tw.project3d(xs, ys, zs, elev, azim, **lim, **dev)
    nv, r, u = basis(elev, azim)
    p = np.stack([(xs - lim["xmin"]) / lim["xspan"] - 0.5, (ys - lim["ymin"]) / lim["yspan"] - 0.5,
                  (zs - lim["zmin"]) / lim["zspan"] - 0.5], axis=1)
    np.testing.assert_allclose(dx, (p @ r - dev["scx"]) * dev["scale"] + dev["ccx"], atol=1e-9)
    np.testing.assert_allclose(dy, dev["ccy"] - (p @ u - dev["scy"]) * dev["scale"], atol=1e-9)
    np.testing.assert_allclose(depth, p @ nv, atol=1e-12)


def test_project3d_lengths_centre_and_non_finite():
    args = (30, 45, 0, 2, 0, 4, 0, 6, 100, 80, 0.1, 0.2, 50)
    dx, dy, depth = tw.project3d([1, 1, 1], [2, 2, 2], [3, 3], *args)
    assert len(dx) == len(dy) == len(depth) == 2
    # The cube centre: (ccx - scx * scale, ccy + scy * scale), depth 0.
    assert (dx[0], dy[0], depth[0]) == pytest.approx((100 - 0.1 * 50, 80 + 0.2 * 50, 0.0), abs=1e-12)
    dx, dy, depth = tw.project3d([NAN, 1], [2, INF], [3, 3], *args)
    assert all(math.isnan(v) for v in (dx[0], dy[0], depth[0]))
    assert not math.isfinite(dx[1]) or not math.isfinite(dy[1])


# --- registration -----------------------------------------------------------

SIGNATURES = {
    "cube_screen_bbox": "(elev, azim)",
    "project3d": "(xs, ys, zs, elev, azim, xmin, xspan, ymin, yspan, zmin, zspan, ccx, ccy, "
                 "scx, scy, scale)",
    "data_range": "(values)",
    "histogram": "(values, bins, range=None, density=False)",
    "contour_lines": "(values, w, h, levels)",
    "contourf_image": "(values, w, h, edges, band_lut, upsample)",
    "hist2d": "(xs, ys, nx, ny, xlo, xhi, ylo, yhi)",
    "gaussian_kde": "(samples, grid, bandwidth)",
    "hexbin": "(xs, ys, gridsize, xlo, xhi, ylo, yhi)",
}


def test_data_functions_signatures_and_registration_order():
    import inspect
    for name, sig in SIGNATURES.items():
        assert str(inspect.signature(getattr(tw, name))) == sig
    order = [n for n in vars(tw) if n in SIGNATURES]
    assert order == list(SIGNATURES)
