"""map_colors of 10^6 values against matplotlib's
Colormap.__call__(Normalize(vmin, vmax)(a), bytes=True), interleaved in one
process. Ours returns a list of (r, g, b, a) tuples, matplotlib an (n, 4)
uint8 array; the breakdown shows where our time goes.

    .venv/bin/python bench/bench_colormaps.py
"""

import sys
import time

import numpy as np

import _tarnwick_core as tw
from table import record

N = 1_000_000


def best_of(fns, repeat=5):
    """Interleaved runs; the fastest time of each function, in seconds."""
    times = [[] for _ in fns]
    for _ in range(repeat):
        for fn, acc in zip(fns, times):
            t = time.perf_counter()
            fn()
            acc.append(time.perf_counter() - t)
    return [min(t) for t in times]


def main():
    import matplotlib
    from matplotlib.colors import LogNorm, Normalize

    rng = np.random.default_rng(0)
    a = rng.normal(0.0, 1.0, N)
    pos = 10 ** rng.uniform(-2, 2, N)
    cmap = matplotlib.colormaps["viridis"]
    lut = tw.colormap_rgba_lut(tw.colormap_table("viridis"), 1.0)
    nan = np.full(N, np.nan)
    as_list = a.tolist()

    cases = [
        ("linear", lambda: tw.map_colors(a, lut, -2.0, 2.0, "linear"),
         lambda: cmap(Normalize(-2.0, 2.0)(a), bytes=True)),
        ("log", lambda: tw.map_colors(pos, lut, 0.01, 100.0, "log"),
         lambda: cmap(LogNorm(0.01, 100.0)(pos), bytes=True)),
    ]
    print(f"map_colors, {N} values (best of 5, interleaved)")
    for name, ours, peer in cases:
        t_ours, t_peer = best_of([ours, peer])
        print(f"  {name:6s} tarnwick {t_ours * 1e3:6.1f} ms   matplotlib {t_peer * 1e3:6.1f} ms"
              f"   ratio {t_ours / t_peer:.2f} of matplotlib's time (goal <= 2)")
        record(f"map_colors {N} values, {name}", t_ours, t_peer, peer_name="matplotlib",
               goal=0.5)
    # Where the time goes: the same call with every value transparent (the
    # copy of the input plus the list of shared tuples, no LUT lookups),
    # the list input (the per-item float conversion), and the list that the
    # result is alone.
    t_nan, t_list, t_plain = best_of([
        lambda: tw.map_colors(nan, lut, -2.0, 2.0, "linear"),
        lambda: tw.map_colors(as_list, lut, -2.0, 2.0, "linear"),
        lambda: [None] * N,
    ])
    t_lin = best_of([cases[0][1]])[0]
    print(f"  breakdown (linear): all {t_lin * 1e3:.1f} ms; with every value transparent "
          f"{t_nan * 1e3:.1f} ms (input copy + result list); so mapping ~"
          f"{(t_lin - t_nan) * 1e3:.1f} ms; a bare list of {N} items {t_plain * 1e3:.1f} ms;"
          f" list input instead of an array {t_list * 1e3:.1f} ms")


if __name__ == "__main__":
    sys.exit(main())
