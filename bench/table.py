"""One table of every benchmark's figures.

Each benchmark script calls `record` once per workload it measures, next to
its own printout. When the environment variable TARNWICK_BENCH_ROWS names a
file (bench/run_all.py sets it), the row is appended to that file as one
JSON line; otherwise `record` does nothing, and the script's printout is all
there is. The runner collects the rows of every script and prints them as one
table (`make bench`).

A row's times are in seconds (lower is better) unless `unit` names a rate
such as "fig/s" (higher is better); the ratio is always "how many times
better than the peer", so a goal of 10 reads "at least 10x the peer".
"""

import json
import os
from pathlib import Path

ENV = "TARNWICK_BENCH_ROWS"


def processors():
    """How many processors this process may run on (the work pool sizes itself by them)."""
    return len(os.sched_getaffinity(0))


def record(workload, ours, peer=None, *, peer_name="", goal=None, unit="s", procs=None,
           note=""):
    """Adds one row: `ours` and `peer` measured on `procs` processors (default:
    the ones this process may use). Returns the row."""
    row = {"workload": str(workload), "ours": float(ours),
           "peer": None if peer is None else float(peer), "peer_name": str(peer_name),
           "goal": goal, "unit": unit, "procs": int(procs or processors()), "note": str(note)}
    target = os.environ.get(ENV)
    if target:
        with Path(target).open("a", encoding="utf-8") as f:
            f.write(json.dumps(row) + "\n")
    return row


def ratio(row):
    """How many times better than the peer (None without a peer)."""
    if row["peer"] is None or row["ours"] <= 0 or row["peer"] <= 0:
        return None
    if row["unit"] == "s":
        return row["peer"] / row["ours"]
    return row["ours"] / row["peer"]


def read_rows(path):
    p = Path(path)
    if not p.exists():
        return []
    return [json.loads(line) for line in p.read_text(encoding="utf-8").splitlines() if line]


def fmt_value(value, unit):
    if value is None:
        return "-"
    if unit != "s":
        return f"{value:.3g} {unit}"
    if value >= 1.0:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.0f} us"


def merge(rows):
    """One line per (script, workload, peer): its 1- and 2-processor rows side by
    side, in the order the workloads were first recorded. Later rows of the
    same workload and processor count replace earlier ones."""
    lines = {}
    for row in rows:
        key = (row.get("script", ""), row["workload"], row["peer_name"])
        line = lines.setdefault(key, {"script": key[0], "workload": key[1], "goal": row["goal"],
                                      "peer_name": row["peer_name"], "by_procs": {}})
        if row["goal"] is not None:
            line["goal"] = row["goal"]
        line["by_procs"][row["procs"]] = row
    return list(lines.values())


def render(rows, header_lines=()):
    """The table as text: workload, then ours / peer / ratio on 1 and on 2
    processors, then the goal (a ratio) and the peer's name."""
    head = ["workload", "ours 1p", "peer 1p", "ratio 1p", "ours 2p", "peer 2p", "ratio 2p",
            "goal", "peer"]
    body = []
    for line in merge(rows):
        cells = [line["workload"]]
        for procs in (1, 2):
            row = line["by_procs"].get(procs)
            if row is None:
                cells += ["-", "-", "-"]
                continue
            r = ratio(row)
            cells += [fmt_value(row["ours"], row["unit"]), fmt_value(row["peer"], row["unit"]),
                      "-" if r is None else f"{r:.2f}x"]
        goal = line["goal"]
        cells.append("-" if goal is None else f">= {goal}x")
        cells.append(line["peer_name"] or "-")
        body.append(cells)
    widths = [max(len(r[i]) for r in [head] + body) for i in range(len(head))]

    def fmt(cells):
        first = cells[0].ljust(widths[0])
        rest = [c.rjust(w) for c, w in zip(cells[1:-1], widths[1:-1])]
        return "  ".join([first] + rest + [cells[-1]]).rstrip()

    out = list(header_lines)
    out.append(fmt(head))
    out.append("  ".join("-" * w for w in widths))
    script = None
    for line, cells in zip(merge(rows), body):
        if line["script"] != script:
            script = line["script"]
            out.append(f"[{script}]")
        out.append(fmt(cells))
    return "\n".join(out)
