"""Hashes of every output of the gallery figures, the bench figures and a few
group and clip scenes: PNG at several dpi (opaque and transparent), SVG, PDF
and the gallery's animation as APNG. A change meant only to make rendering
faster must leave every hash as it was.

    python tools/hash_outputs.py --write before.json   # on the old build
    python tools/hash_outputs.py --check before.json   # on the new one

With PYTHONPATH pointing at another build of _tarnwick_core, the hashes are
those of that build.
"""

import argparse
import hashlib
import json
import math
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "examples"), str(ROOT / "bench")]

import _tarnwick_core as tw  # noqa: E402

PNG_MODES = [(72.0, False), (100.0, False), (200.0, False), (100.0, True), (300.0, True)]


def group_scenes():
    """Groups whose layers and masks meet the page edges, bands, rotations
    and each other: what bounding layers by their contents must not change."""
    out = {}

    def nested(opacity_every, clip_every, rotate):
        s = tw.Scene(300, 220)
        depth = 12
        for k in range(depth):
            a = math.radians(7 * k) if rotate else 0.0
            c, sn = math.cos(a), math.sin(a)
            clip = (8 + k * 3, 6 + k * 2, 250 - k * 9, 190 - k * 7) if k % clip_every == 0 else None
            s.begin_group(c, sn, -sn, c, 2.5 * k, 1.5 * k, clip=clip,
                          opacity=0.9 if k % opacity_every == 0 else 1.0)
            s.add_path([(10 + 4 * k, 10), (280 - 5 * k, 40 + 3 * k), (150, 200 - 4 * k)],
                       fill_color=(40 * k % 255, 90, 200 - 10 * k, 120), close=True,
                       stroke_color=(0, 0, 0, 255), stroke_width=0.7 + 0.2 * k)
        for _ in range(depth):
            s.end_group()
        return s

    out["groups_nested"] = nested(2, 3, False)
    out["groups_nested_rotated"] = nested(3, 2, True)
    out["groups_all_layers"] = nested(1, 1, True)

    s = tw.Scene(400, 300)
    # Layers reaching past every edge, a group holding nothing visible, text,
    # markers and an image inside translucent groups, fractional clips.
    s.begin_group(1, 0, 0, 1, -30, -20, opacity=0.5)
    s.add_path([(0, 0), (460, 0), (460, 360), (0, 360)], fill_color=(200, 30, 30, 255),
               close=True)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.3)
    s.add_path([(500, 500), (600, 520)], stroke_color=(0, 0, 0, 255), stroke_width=3)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 20.3, 40.7, clip=(0.25, 0.5, 120.6, 80.35), opacity=0.7)
    s.add_text(2, 20, "clipped, translucent text", 14.0, (0, 0, 0, 255))
    s.add_markers_xform([1, 2, 3, 4, 5] * 20, list(range(100)), 20, 0, 1, 0, "o", 6.0,
                        (30, 120, 200, 255))
    s.end_group()
    s.begin_group(0.8, 0.2, -0.3, 0.9, 200, 120, clip=(0, 0, 150, 100), opacity=0.75)
    s.add_colormapped_image([i / 99 for i in range(100)], 10, 10, 0.0, 1.0,
                            tw.colormap_rgba_lut(tw.colormap_table("viridis"), 1.0), True,
                            -10, -10, 180, 130)
    s.add_path([(0, 50), (150, 50)], stroke_color=(255, 255, 255, 255), stroke_width=4,
               cap="round", dash=[6.0, 3.0])
    s.end_group()
    # A rectangle clip on whole pixels and one on a rotated frame.
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(36, 36, 72, 54))
    s.add_path([(0, 0), (400, 300)], stroke_color=(0, 100, 0, 255), stroke_width=20)
    s.end_group()
    s.begin_group(0, 1, -1, 0, 300, 10, clip=(10, 10, 100, 60))
    s.add_path([(0, 0), (400, 300)], stroke_color=(0, 0, 120, 255), stroke_width=20)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(330, 250, 40), opacity=0.6)
    s.add_path([(250, 180), (400, 300)], stroke_color=(120, 0, 120, 255), stroke_width=30,
               cap="round", join="round")
    s.end_group()
    out["groups_mixed"] = s

    # Round joins and caps at many widths and turning angles.
    s = tw.Scene(400, 300)
    for i, w in enumerate([0.3, 0.8, 1.0, 1.5, 2.5, 4.0, 9.0, 17.0]):
        pts = [(20 + 45 * i + 12 * math.sin(k * (0.4 + 0.3 * i)), 15 + 9 * k) for k in range(30)]
        for cap in ("round", "butt"):
            s.add_path(pts if cap == "round" else [(x + 14, y) for x, y in pts],
                       stroke_color=(20 * i, 60, 160, 200), stroke_width=w, cap=cap,
                       join="round")
    out["round_joins"] = s
    return out


def all_scenes():
    import bench_figure
    import gallery

    scenes = {f"gallery/{name}": (build, opts) for name, build, opts in gallery.FIGURES}
    for name, build in bench_figure.scenes().items():
        scenes[f"bench/{name}"] = (build, {})
    for name, scene in group_scenes().items():
        scenes[f"scenes/{name}"] = ((lambda sc=scene: sc), {})
    return scenes, gallery


def digest(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return hashlib.sha256(data).hexdigest()[:20]


def hashes(only=None):
    scenes, gallery = all_scenes()
    out = {}
    for name, (build, opts) in scenes.items():
        if only and only not in name:
            continue
        scene = build()
        for dpi, transparent in PNG_MODES:
            if opts.get("dpi") and dpi == 200.0:
                dpi = opts["dpi"]
            out[f"{name} png dpi={dpi:g} transparent={transparent}"] = digest(
                scene.to_png(dpi=dpi, transparent=transparent))
        out[f"{name} svg"] = digest(scene.to_svg())
        out[f"{name} pdf"] = digest(scene.to_pdf(tagged=True, title=name, alt=name))
    if not only or "anim" in only:
        frames = gallery.wave_frames(12)
        out["anim/wave apng"] = digest(tw.scenes_to_apng(frames, 150.0, 1, 25))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--write", help="write the hashes to this JSON file")
    ap.add_argument("--check", help="compare with the hashes in this JSON file")
    ap.add_argument("--only", help="only outputs whose name holds this text")
    args = ap.parse_args()
    got = hashes(args.only)
    if args.write:
        Path(args.write).write_text(json.dumps(got, indent=1, sort_keys=True) + "\n")
        print(f"{len(got)} hashes written to {args.write}")
    if args.check:
        want = json.loads(Path(args.check).read_text())
        differ = [k for k in got if k in want and want[k] != got[k]]
        missing = [k for k in got if k not in want]
        for k in differ:
            print(f"DIFFERS  {k}")
        for k in missing:
            print(f"new      {k}")
        print(f"{len(got) - len(differ) - len(missing)} of {len(got)} outputs identical")
        sys.exit(1 if differ else 0)
    if not args.write and not args.check:
        for k, v in got.items():
            print(v, k)


if __name__ == "__main__":
    main()
