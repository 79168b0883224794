"""Data reductions against the tools users would otherwise call: numpy's
histogram and histogram2d, matplotlib's hexbin counting, scipy's gaussian_kde
and contourpy's default contour generator. Each pair runs interleaved in one
process; the ratio is the peer's median time over ours (> 1: we are faster),
in wall time and in process CPU time (all threads: on a busy machine the wall
time of a fork-join loop includes waiting for a descheduled worker)."""

import statistics
import time

import contourpy
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy import stats  # noqa: E402

import _tarnwick_core as tw  # noqa: E402
from table import record  # noqa: E402


def timed(fn):
    w, c = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - w, time.process_time() - c


def interleaved(ours, peer, rounds):
    """Median (wall, cpu) seconds of each, timed alternately so that load hits
    both alike."""
    a, b = [], []
    for _ in range(rounds):
        a.append(timed(ours))
        b.append(timed(peer))
    med = lambda runs, k: statistics.median(r[k] for r in runs)  # noqa: E731
    return (med(a, 0), med(a, 1)), (med(b, 0), med(b, 1))


def report(name, goal, ours, peer, rounds=9):
    (wall, cpu), (pwall, pcpu) = interleaved(ours, peer, rounds)
    ratio = pwall / wall
    print(f"{name}: ours {wall * 1e3:.2f} ms, peer {pwall * 1e3:.2f} ms -> {ratio:.2f}x "
          f"(goal >= {goal}x); CPU time {pcpu / cpu:.2f}x")
    workload, _, peer_name = name.partition(" vs ")
    record(workload, wall, pwall, peer_name=peer_name, goal=goal)
    return ratio


def main():
    rng = np.random.default_rng(0)

    x7 = rng.normal(size=10_000_000)
    assert tw.histogram(x7, 100)[1] == np.histogram(x7, 100)[0].tolist()
    report("histogram 10^7 values, 100 bins vs numpy.histogram", 1.5,
           lambda: tw.histogram(x7, 100), lambda: np.histogram(x7, 100))

    x = rng.normal(size=1_000_000)
    y = 0.5 * x + rng.normal(size=1_000_000)
    b = (-4.0, 4.0, -5.0, 5.0)
    report("hist2d 10^6 pairs, 300x200 bins vs numpy.histogram2d", 2.0,
           lambda: tw.hist2d(x, y, 300, 200, *b),
           lambda: np.histogram2d(x, y, bins=(300, 200), range=((b[0], b[1]), (b[2], b[3]))))

    fig, ax = plt.subplots()

    def mpl_hexbin():
        counts = ax.hexbin(x, y, gridsize=100, extent=b).get_array()
        ax.cla()
        return counts

    report("hexbin 10^6 points, gridsize 100 vs matplotlib hexbin counts", 3.0,
           lambda: tw.hexbin(x, y, 100, *b), mpl_hexbin, rounds=5)
    plt.close(fig)

    s = rng.normal(size=10_000)
    grid = np.linspace(-4, 4, 1000)
    h = 0.3
    kde = stats.gaussian_kde(s, bw_method=h / s.std(ddof=1))
    report("gaussian_kde 10^4 samples x 10^3 points vs scipy", 2.0,
           lambda: tw.gaussian_kde(s, grid, h), lambda: kde(grid))

    yy, xx = np.mgrid[0:1000, 0:1000] / 1000.0
    z = np.sin(7 * xx) * np.cos(5 * yy) + 0.5 * np.sin(13 * (xx + yy))
    levels = np.linspace(z.min(), z.max(), 12)[1:-1]
    zf = z.ravel()

    def peer_contours():
        gen = contourpy.contour_generator(z=z)
        return [gen.lines(lv) for lv in levels]

    report("contour_lines 1000x1000, 10 levels vs contourpy", 1.0,
           lambda: tw.contour_lines(zf, 1000, 1000, levels), peer_contours, rounds=7)

    v6 = rng.normal(size=1_000_000)
    report("data_range 10^6 values vs numpy nanmin + nanmax", 1.0,
           lambda: tw.data_range(v6), lambda: (np.nanmin(v6), np.nanmax(v6)), rounds=31)


if __name__ == "__main__":
    main()
