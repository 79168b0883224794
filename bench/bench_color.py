"""CAM16-UCS distances of 10^5 colour pairs: our cam16ucs_distance called once
per pair from Python, against colour-science's vectorised CAM16 and CAM16-UCS
conversion of the same pairs plus a numpy distance. Runs are interleaved in
one process; the native core alone (bench/color_bench.cpp) is timed too.

    .venv/bin/python bench/bench_color.py
"""

import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import _tarnwick_core as tw
from table import record

ROOT = Path(__file__).resolve().parent.parent
N = 100_000

SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
WHITE = np.array([0.95047, 1.0, 1.08883])


def native_ns_per_pair():
    binary = ROOT / "build" / "native" / "color_bench"
    if not binary.exists():
        return None
    return json.loads(subprocess.run([str(binary)], check=True, capture_output=True,
                                     text=True).stdout)["ns_per_pair"]


def main():
    import colour

    rng = np.random.default_rng(0)
    a = rng.integers(0, 256, (N, 3))
    b = rng.integers(0, 256, (N, 3))
    pa = [tuple(c) for c in a.tolist()]
    pb = [tuple(c) for c in b.tolist()]
    surround = colour.VIEWING_CONDITIONS_CAM16["Average"]

    def ours():
        d = tw.cam16ucs_distance
        return [d(x, y) for x, y in zip(pa, pb)]

    def jab(rgb):
        v = rgb / 255.0
        lin = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
        xyz = np.minimum(lin @ SRGB_TO_XYZ.T, WHITE) * 100.0
        spec = colour.XYZ_to_CAM16(xyz, WHITE * 100.0, 40.0, 20.0, surround,
                                   discount_illuminant=False)
        return colour.JMh_CAM16_to_CAM16UCS(np.stack([spec.J, spec.M, spec.h], axis=-1))

    def peer():
        return np.linalg.norm(jab(a) - jab(b), axis=1)

    # Same answers first: a fast wrong distance is worth nothing.
    assert np.allclose(ours(), peer(), atol=1e-6)
    t_ours, t_peer = [], []
    for _ in range(5):
        for fn, acc in ((ours, t_ours), (peer, t_peer)):
            t = time.perf_counter()
            fn()
            acc.append(time.perf_counter() - t)
    mo, mp = min(t_ours), min(t_peer)
    print(f"cam16ucs_distance, {N} pairs (best of 5, interleaved)")
    print(f"  tarnwick, one Python call per pair: {mo * 1e3:7.1f} ms  ({mo / N * 1e9:.0f} ns/pair)")
    print(f"  colour-science vectorised + numpy:   {mp * 1e3:7.1f} ms  ({mp / N * 1e9:.0f} ns/pair)")
    print(f"  speed: {mp / mo:.2f}x colour-science (goal > 1)")
    record(f"cam16ucs_distance, {N} pairs, one call each", mo, mp, peer_name="colour-science",
           goal=1)
    ns = native_ns_per_pair()
    if ns is not None:
        print(f"  native core alone: {ns:.0f} ns/pair (two forward conversions + distance)")


if __name__ == "__main__":
    sys.exit(main())
