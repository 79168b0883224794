"""Math layout against matplotlib's mathtext, measured in one run.

measure_math of 200 typical axis-label formulas against matplotlib's
mathtext parser measuring the same strings
(matplotlib.mathtext.MathTextParser("agg").parse). Runs of the two are
interleaved so that machine load hits both alike.

Prints times and the ratio (peer time / our time; above 1 means we are faster).
"""

import sys
from pathlib import Path

from matplotlib.mathtext import MathTextParser

import _tarnwick_core as tw

sys.path.insert(0, str(Path(__file__).resolve().parent))
from table import record  # noqa: E402
from timing import best  # noqa: E402

UNITS = ["s", "m", "Hz", "V", "K", "J", "W", "Pa", "eV", "dB"]
SHAPES = [
    r"$x_{{{i}}}$ ({u})",
    r"$\alpha_{{{i}}}$ [{u}]",
    r"$10^{{{i}}}$",
    r"$\times 10^{{-{i}}}$",
    r"$T_{{\mathrm{{eff}}}} = {i}$ {u}",
    r"$\sqrt{{x^2 + y^{i}}}$",
    r"$\frac{{d N}}{{d E_{{{i}}}}}$ ({u}$^{{-1}}$)",
    r"$\sum_{{k=0}}^{{{i}}} a_k$",
    r"$\lambda = {i}\,\mathrm{{nm}}$",
    r"$\sigma^2_{{{i}}} / \mu$",
]


def formulas(n=200):
    out = []
    for i in range(n):
        out.append(SHAPES[i % len(SHAPES)].format(i=i // len(SHAPES) + 1, u=UNITS[i % len(UNITS)]))
    return out


def main():
    labels = formulas()
    scene = tw.Scene(100, 100)
    parser = MathTextParser("agg")

    def ours():
        m = scene.measure_math
        for s in labels:
            m(s, 10.0)

    def mpl():
        p = parser.parse
        for s in labels:
            p(s, dpi=72)

    ours()
    mpl()  # warm both: faces loaded, parser built
    # matplotlib keeps a small per-string parse cache: cleared before each of
    # its runs so that every run parses and lays out, as a first draw does.
    cache_clear = getattr(MathTextParser._parse_cached, "cache_clear", lambda: None)
    t_ours, t_mpl = [], []
    for _ in range(5):  # interleaved
        t_ours.append(best(ours, 3))
        cache_clear()
        t_mpl.append(best(lambda: (cache_clear(), mpl()), 1))
    o, p = min(t_ours), min(t_mpl)
    print(f"measure_math of {len(labels)} axis-label formulas: ours {o * 1e3:.2f} ms, "
          f"matplotlib mathtext {p * 1e3:.2f} ms, ratio {p / o:.1f}x")
    record(f"measure_math, {len(labels)} axis-label formulas", o, p,
           peer_name="matplotlib mathtext")


if __name__ == "__main__":
    main()
