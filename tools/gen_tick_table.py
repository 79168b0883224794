"""Writes tests/data/tick_labels.json: a fixed table of axis ranges (typical,
tiny, huge, near-equal ends, negative, crossing zero) with the labels
nice_ticks gave for each of them when the table was made. Run by hand with
the module built:

    .venv/bin/python tools/gen_tick_table.py

The labels were recorded from the build before labels could switch to
scientific notation; only cases whose labels were then distinct and at most
16 characters long, for ticks inside the range, carry them, and tests/test_layout.py holds those to
exactly these labels.
Regenerating against a later build rewrites them with that build's output,
so only do it to extend the table on purpose.
"""

import json
import math
from pathlib import Path

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "data" / "tick_labels.json"
BUDGETS = (2, 5, 7, 11)


def ranges():
    """(vmin, vmax) pairs, deterministic (no random numbers, so the table
    does not depend on a generator's version)."""
    out = []
    # Typical: spans over twelve decades, at and away from zero.
    for e in range(-6, 7):
        for m in (1.0, 2.7, 7.9):
            span = m * 10.0 ** e
            for off in (0.0, -0.5, 0.37, 10.0, -3.1, 123.4):
                lo = off * span
                out.append((lo, lo + span))
    # Tiny magnitudes, subnormals included.
    for e in (-300, -305, -310, -320, -200, -100, -30, -15):
        for a, b in ((1, 3), (0, 1), (-1, 1), (1, 1.0001), (-7, -2), (2.5, 9.5)):
            out.append((a * 10.0 ** e, b * 10.0 ** e))
    # Huge magnitudes, up to the largest doubles.
    for e in (15, 16, 17, 20, 50, 100, 200, 300, 307):
        for a, b in ((1, 3), (0, 1), (-1, 1), (1, 1.0001), (-7, -2), (2.5, 9.5)):
            out.append((a * 10.0 ** e, b * 10.0 ** e))
    out += [(-1.7e308, 1.7e308), (-1e308, 1e308), (0, 1.7976931348623157e308)]
    # Near-equal ends: relative widths down to a few units in the last place.
    for x in (-81.01203303860814, 1.0, 0.1, 3.3, 1e5, 123456.789, -0.001, 7.7e-8, 4.2e12,
              -9.87654321e20, 2.0 ** 53):
        for rel in (1e-16, 3e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-7, 1e-5):
            out.append((x, x + abs(x) * rel))
        for k in (1, 2, 5, 40):
            y = x
            for _ in range(k):
                y = math.nextafter(y, math.inf)
            out.append((x, y))
    out.append((-81.01203303860814, -81.01203303862201))
    # Crossing zero, lopsided.
    for e in range(-8, 9, 2):
        for a, b in ((-1, 1e-3), (-1e-3, 1), (-0.3, 0.2), (-2.5, 7.5), (-1, 1)):
            out.append((a * 10.0 ** e, b * 10.0 ** e))
    return out


def multiples(lo, hi, t):
    """How many multiples of the nice step lie in [lo, hi] (None when the
    step is not a plain finite number)."""
    t = max(t, 2)
    try:
        u = hi - lo
        base = 10.0 ** math.floor(math.log10(u / t))
        step = next((f * base for f in (1, 2, 2.5, 5) if (t - 1) + 1e-9 >= u / (f * base)),
                    10 * base)
        eps = 1e-9 * step
        n = math.floor((hi + eps) / step) - math.ceil((lo - eps) / step) + 1
    except (ValueError, OverflowError, ZeroDivisionError):
        return None
    return n if math.isfinite(step) and step > 0 else None


def inside(lo, hi, t, values):
    """Every tick within the range give or take 1e-9 of a step, one tick
    only where the range is a single value, and as many ticks as there are
    multiples of the step in the range (none merged by the clean-up)."""
    a, b = min(lo, hi), max(lo, hi)
    if len(values) == 1:
        return not (math.isfinite(a) and math.isfinite(b) and a != b)
    step = values[1] - values[0]
    n = multiples(a, b, t)
    if n is not None and n >= 1 and len(values) != min(n, max(t, 2) + 1):
        return False
    return all(a - 1e-9 * step <= v <= b + 1e-9 * step for v in values)


def main():
    cases = []
    for lo, hi in ranges():
        for t in BUDGETS:
            got = tw.nice_ticks(lo, hi, t)
            labels = [label for _, label in got]
            case = {"vmin": lo, "vmax": hi, "max_ticks": t}
            # Only labels that told the ticks apart in a short text, of
            # ticks inside the range, are held.
            if (len(set(labels)) == len(labels) and max(map(len, labels)) <= 16
                    and inside(lo, hi, t, [v for v, _ in got])):
                case["labels"] = labels
            cases.append(case)
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with OUT.open("w", encoding="utf-8") as f:
        f.write("[\n")
        f.write(",\n".join(json.dumps(c, separators=(",", ":")) for c in cases))
        f.write("\n]\n")
    print(f"{len(cases)} cases written to {OUT}")


if __name__ == "__main__":
    main()
