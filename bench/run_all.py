"""Runs every benchmark in bench/ and prints one table of their figures.

    .venv/bin/python bench/run_all.py [--only SUBSTRING] [--out FILE]

Each script runs twice, pinned to two of this process's processors and then
to one (the work pool sizes itself by them), unless it pins its own children
(then once: its rows say which processor count they hold). Every script's
own printout is shown as it runs; the rows it records through bench/table.py
make the table. The table also goes to FILE (default build/bench-table.txt).
"""

import argparse
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import table

HERE = Path(__file__).resolve().parent


def machine():
    model = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} processors, {platform.system()} {platform.release()}"


def load():
    one, five, fifteen = os.getloadavg()
    return f"{one:.2f} / {five:.2f} / {fifteen:.2f}"


def pins_itself(script):
    text = script.read_text(encoding="utf-8")
    return "pinned_runs(" in text or "sched_setaffinity(" in text


def run(script, cores, rows_file):
    env = dict(os.environ, **{table.ENV: str(rows_file)})
    # numpy's BLAS threads would spin on the cores the renderers use.
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    preexec = (lambda: os.sched_setaffinity(0, cores)) if cores else None
    return subprocess.run([sys.executable, str(script)], cwd=HERE, env=env,
                          preexec_fn=preexec).returncode


def write_table(path, rows, started, load_before, done):
    header = [f"Benchmarks, {started}: {machine()}",
              f"load average (1 / 5 / 15 min) {load_before} at the start, {load()} "
              f"{'at the end' if done else 'so far (the run is not finished)'}"
              " (other jobs inflate wall times)",
              "ratio = how many times better than the peer (time: peer / ours; rate: ours / peer)",
              ""]
    text = table.render(rows, header)
    out = Path(path)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text + "\n", encoding="utf-8")
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", default="", help="run only scripts whose name holds this")
    ap.add_argument("--out", default=str(HERE.parent / "build" / "bench-table.txt"))
    args = ap.parse_args()
    scripts = [p for p in sorted(HERE.glob("bench_*.py")) if args.only in p.name]
    available = sorted(os.sched_getaffinity(0))
    started, load_before = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), load()
    rows, failed = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for script in scripts:
            plans = [None] if pins_itself(script) else [available[:2], available[:1]]
            if len(available) < 2 and plans[0] is not None:
                plans = [available[:1]]
            for cores in plans:
                where = "" if cores is None else f" on {len(cores)} processor(s)"
                print(f"== {script.name}{where}", flush=True)
                rows_file = Path(tmp) / "rows.jsonl"
                rows_file.unlink(missing_ok=True)
                code = run(script, cores, rows_file)
                if code != 0:
                    failed.append(f"{script.name}{where} (exit {code})")
                for row in table.read_rows(rows_file):
                    row["script"] = script.stem.removeprefix("bench_")
                    rows.append(row)
                # The table so far: a long run cut short still leaves its rows.
                write_table(args.out, rows, started, load_before, done=False)
    text = write_table(args.out, rows, started, load_before, done=True)
    print()
    print(text)
    if failed:
        print("failed: " + ", ".join(failed), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
