"""Fonts and text: face resolution against controlled host fonts, shaping,
measuring, missing glyphs and metrics.

Cases that depend on the host's fonts or on process-wide font state run in a
fresh interpreter whose FONTCONFIG_FILE names a configuration written by the
test, listing one folder with exactly the fonts the case wants.
"""

import io
import json
import os
import struct
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest
from PIL import ImageFont

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
FONTS = ROOT / "fonts"
LIBERATION = {
    style: FONTS / f"LiberationSans-{style}.ttf"
    for style in ("Regular", "Bold", "Italic", "BoldItalic")
}
BUILTIN_NAMES = ["LiberationSans", "LiberationSans-Bold", "LiberationSans-Italic",
                 "LiberationSans-BoldItalic"]
LAST_RESORT_NAMES = ["LiberationSans-Regular", "LiberationSans-Bold", "LiberationSans-Italic",
                     "LiberationSans-BoldItalic"]
SELECTORS = ["body", "body-bold", "body-italic", "body-bolditalic"]


# --- font files made for the tests -------------------------------------------

def sfnt_tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, off, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag] = data[off:off + length]
    return data[:4], tables


def build_sfnt(version, tables):
    tags = sorted(tables)
    out = bytearray(version + struct.pack(">HHHH", len(tags), 0, 0, 0))
    offset = 12 + 16 * len(tags)
    body = bytearray()
    for tag in tags:
        blob = tables[tag]
        out += struct.pack(">4sIII", tag, 0, offset + len(body), len(blob))
        body += blob + b"\0" * (-len(blob) % 4)
    return bytes(out + body)


def renamed_font(src, family, postscript):
    """A copy of `src` whose name table carries another family and PostScript name."""
    version, tables = sfnt_tables(Path(src).read_bytes())
    names = {1: family, 2: "Regular", 4: f"{family} Regular", 6: postscript}
    records, strings = [], b""
    for name_id, text in sorted(names.items()):
        raw = text.encode("utf-16-be")
        records.append(struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(raw), len(strings)))
        strings += raw
    header = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    tables[b"name"] = header + b"".join(records) + strings
    return build_sfnt(version, tables)


def isolated(tmp_path, code, fonts=(), conf_text=None):
    """Runs `code` in a fresh interpreter whose host fonts are exactly `fonts`
    (file name -> bytes); the code prints one JSON value. `conf_text`
    replaces the fontconfig configuration."""
    font_dir = tmp_path / "fonts"
    font_dir.mkdir(parents=True, exist_ok=True)
    for name, data in dict(fonts).items():
        (font_dir / name).write_bytes(data)
    conf = tmp_path / "fonts.conf"
    conf.write_text(conf_text if conf_text is not None else (
        "<?xml version='1.0'?>\n<!DOCTYPE fontconfig SYSTEM 'fonts.dtd'>\n"
        f"<fontconfig><dir>{font_dir}</dir><cachedir>{tmp_path / 'fc-cache'}</cachedir>"
        "</fontconfig>\n"))
    env = dict(os.environ, FONTCONFIG_FILE=str(conf), HOME=str(tmp_path))
    prelude = "import json\nimport _tarnwick_core as tw\n"
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


# --- registry ----------------------------------------------------------------

def test_host_without_preferred_fonts_gets_the_builtin_faces(tmp_path):
    out = isolated(tmp_path, """
        r = {"default": tw.get_sans_serif(), "name": tw.resolved_font_name(),
             "variants": tw.resolved_font_variants(),
             "bytes": tw.body_font_bytes().hex()}
        tw.set_sans_serif(["No Such Family", "Arial"])
        r["configured"] = tw.get_sans_serif()
        r["last_resort"] = tw.resolved_font_variants()
        r["last_resort_name"] = tw.resolved_font_name()
        tw.set_sans_serif([])
        r["reset"] = tw.get_sans_serif()
        r["reset_variants"] = tw.resolved_font_variants()
        print(json.dumps(r))
    """)
    assert out["default"] == ["Arial", "Helvetica", "Liberation Sans"]
    assert out["name"] == "Liberation Sans"
    # Found through the database, so the faces' own PostScript names.
    assert out["variants"] == [[s, n] for s, n in zip(SELECTORS, BUILTIN_NAMES)]
    assert bytes.fromhex(out["bytes"]) == LIBERATION["Regular"].read_bytes()
    assert out["configured"] == ["No Such Family", "Arial"]
    assert out["last_resort"] == [[s, n] for s, n in zip(SELECTORS, LAST_RESORT_NAMES)]
    assert out["last_resort_name"] == "Liberation Sans"
    assert out["reset"] == ["Arial", "Helvetica", "Liberation Sans"]
    assert out["reset_variants"] == out["variants"]


def test_installed_faces_answer_before_the_builtin_ones(tmp_path):
    fonts = {
        "test-upright.ttf": renamed_font(LIBERATION["Regular"], "Tarnwick Test", "TarnwickTest-Regular"),
        # An installed Liberation Sans regular face, told apart by its PostScript name.
        "liberation-copy.ttf": renamed_font(LIBERATION["Regular"], "Liberation Sans", "LiberationCopy"),
    }
    out = isolated(tmp_path, """
        r = {"default": tw.resolved_font_variants()}
        tw.set_sans_serif(["Missing One", "Tarnwick Test", "Liberation Sans"])
        r["name"] = tw.resolved_font_name()
        r["variants"] = tw.resolved_font_variants()
        r["bytes"] = tw.body_font_bytes().hex()
        tw.set_sans_serif(["tarnwick test"])
        r["case"] = tw.resolved_font_name(), tw.resolved_font_variants()[0][1]
        print(json.dumps(r))
    """, fonts)
    # The installed copy wins the regular query; styles it lacks come from the built-in faces.
    assert out["default"] == [["body", "LiberationCopy"], ["body-bold", "LiberationSans-Bold"],
                              ["body-italic", "LiberationSans-Italic"],
                              ["body-bolditalic", "LiberationSans-BoldItalic"]]
    assert out["name"] == "Tarnwick Test"
    # A family with only an upright face answers every style with it.
    assert out["variants"] == [[s, "TarnwickTest-Regular"] for s in SELECTORS]
    assert bytes.fromhex(out["bytes"]) == fonts["test-upright.ttf"]
    # Family names match exactly: no case folding, no substitution.
    assert out["case"] == ["Liberation Sans", "LiberationSans-Regular"]


def test_fonts_are_scanned_on_first_use_only_and_once(tmp_path):
    late = tmp_path / "late.ttf"
    late.write_bytes(renamed_font(LIBERATION["Regular"], "Late Family", "LateFamily-Regular"))
    out = isolated(tmp_path, f"""
        import os, pathlib
        cache = pathlib.Path({str(tmp_path / 'fc-cache')!r})
        r = {{"after_import": cache.exists() and any(cache.iterdir())}}
        s = tw.Scene(10, 10)
        r["after_scene"] = cache.exists() and any(cache.iterdir())
        tw.set_sans_serif(["Late Family"])
        tw.set_mathtext_fontset("stix")
        r["after_setters"] = cache.exists() and any(cache.iterdir())
        r["first"] = tw.resolved_font_name()
        r["after_resolve"] = cache.exists() and any(cache.iterdir())
        # A font installed after the scan stays unknown to this process.
        pathlib.Path({str(tmp_path / 'fonts' / 'late.ttf')!r}).write_bytes(
            pathlib.Path({str(late)!r}).read_bytes())
        tw.set_sans_serif(["Late Family"])
        r["second"] = tw.resolved_font_name(), tw.resolved_font_variants()[0][1]
        print(json.dumps(r))
    """)
    assert out["after_import"] is False
    assert out["after_scene"] is False
    assert out["after_setters"] is False
    assert out["first"] == "Liberation Sans"
    assert out["after_resolve"] is True
    assert out["second"] == ["Liberation Sans", "LiberationSans-Regular"]


def test_broken_configuration_falls_back_to_the_usual_folders(tmp_path):
    for sub, family in ((".fonts", "Dot Fonts"), (".local/share/fonts", "Local Share")):
        folder = tmp_path / sub
        folder.mkdir(parents=True)
        (folder / "f.ttf").write_bytes(renamed_font(LIBERATION["Regular"], family, family.replace(" ", "")))
    out = isolated(tmp_path, """
        r = []
        for family in ["Dot Fonts", "Local Share"]:
            tw.set_sans_serif([family])
            r.append(tw.resolved_font_name())
        print(json.dumps(r))
    """, conf_text="<fontconfig><broken")
    assert out == ["Dot Fonts", "Local Share"]


def test_configuration_errors_leave_the_state_alone():
    before = tw.get_sans_serif()
    with pytest.raises(TypeError) as e:
        tw.set_sans_serif("Arial")
    assert str(e.value) == "argument 'families': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError, match="argument 'families'"):
        tw.set_sans_serif(["Arial", 3])
    with pytest.raises(TypeError, match="argument 'families'"):
        tw.set_sans_serif(iter(["Arial"]))
    assert tw.get_sans_serif() == before

    fontset = tw.get_mathtext_fontset()
    with pytest.raises(ValueError) as e:
        tw.set_mathtext_fontset("STIX")
    assert str(e.value) == "unknown mathtext fontset \"STIX\"; expected 'sans' or 'stix'"
    with pytest.raises(ValueError) as e:
        tw.set_mathtext_fontset('a"b\\c\n\x01')
    assert str(e.value) == ("unknown mathtext fontset \"a\\\"b\\\\c\\n\\u{1}\"; "
                            "expected 'sans' or 'stix'")
    with pytest.raises(TypeError, match="argument 'name'"):
        tw.set_mathtext_fontset(b"sans")
    assert tw.get_mathtext_fontset() == fontset


def test_configuration_signatures():
    assert tw.set_sans_serif.__text_signature__ == "(families)"
    assert tw.set_mathtext_fontset.__text_signature__ == "(name)"
    assert tw.Scene.add_text.__text_signature__ == '($self, x, y, text, size, color=(0, 0, 0, 255), font="body")'
    assert tw.Scene.measure_text.__text_signature__ == '($self, text, size, font="body")'
    order = [n for n in vars(tw) if not n.startswith("_")]
    names = ["set_sans_serif", "get_sans_serif", "set_mathtext_fontset", "get_mathtext_fontset",
             "resolved_font_name", "resolved_font_variants", "body_font_bytes"]
    positions = [order.index(n) for n in names]
    assert positions == sorted(positions)
    assert order.index("offset_range") < positions[0]


def test_stix_before_first_use_becomes_the_first_fallback_face(tmp_path):
    # U+2232 is in STIX Two Math but neither in Fira Math nor in Liberation Sans.
    code = """
        {pre}
        s = tw.Scene(10, 10)
        r = [s.missing_glyphs("x\\u2232"), s.missing_glyphs("\\u2232", font="math")]
        tw.set_mathtext_fontset("{post}")
        r.append(s.missing_glyphs("\\u2232"))
        r.append(tw.get_mathtext_fontset())
        print(json.dumps(r))
    """
    early = isolated(tmp_path / "a", code.format(pre='tw.set_mathtext_fontset("stix")', post="sans"))
    late = isolated(tmp_path / "b", code.format(pre="", post="stix"))
    assert early == [[], [], [], "sans"]
    # Selecting the set later changes the math face, never the fallback list.
    assert late == [["\u2232"], ["\u2232"], ["\u2232"], "stix"]


# --- shaping and measuring ----------------------------------------------------

def pillow_advance(path, text):
    """Advance of `text` in font units, measured by FreeType through Pillow."""
    with open(path, "rb") as f:
        upem = struct.unpack(">H", sfnt_tables(f.read())[1][b"head"][18:20])[0]
    return ImageFont.truetype(str(path), upem).getlength(text), upem


@pytest.mark.parametrize("text", ["0.5", "100", "-2.5e+03", "1000000"])
def test_measure_text_matches_freetype_advances(tmp_path, text):
    out = isolated(tmp_path, f"""
        s = tw.Scene(10, 10)
        print(json.dumps([s.measure_text({text!r}, 10.0), s.measure_text({text!r}, 10.0, "bold")]))
    """)
    for measured, style in zip(out, ("Regular", "Bold")):
        units, upem = pillow_advance(LIBERATION[style], text)
        assert measured == pytest.approx(units * 10.0 / upem, abs=1e-4)


def test_selectors(tmp_path):
    out = isolated(tmp_path, """
        s = tw.Scene(10, 10)
        w = {sel: s.measure_text("Hamburgefonstiv", 12.0, sel)
             for sel in ["body", "Bold", "serif", "bold", "body-bold", "italic", "oblique",
                         "body-italic", "body-bolditalic", "bold oblique", "math"]}
        tw.set_mathtext_fontset("stix")
        w["math-stix"] = s.measure_text("Hamburgefonstiv", 12.0, "math")
        print(json.dumps(w))
    """)
    assert out["Bold"] == out["serif"] == out["body"]
    assert out["bold"] == out["body-bold"] != out["body"]
    assert out["italic"] == out["oblique"] == out["body-italic"]
    assert out["bold oblique"] == out["body-bolditalic"]
    fira, _ = pillow_advance(FONTS / "FiraMath-Regular.otf", "Hamburgefonstiv")
    stix, _ = pillow_advance(FONTS / "STIXTwoMath-Regular.otf", "Hamburgefonstiv")
    assert out["math"] == pytest.approx(fira * 12.0 / 1000, rel=1e-4)
    assert out["math-stix"] == pytest.approx(stix * 12.0 / 1000, rel=1e-4)


def test_measure_and_add_edge_cases():
    s = tw.Scene(100, 100)
    assert s.measure_text("", 12.0) == 0.0
    assert s.measure_text("abc", 0.0) == 0.0
    s.add_text(1, 2, "", 12)
    s.add_text(1, 2, "x", 12, (255, 0, 0, 128), font="body-bold")
    s.add_text(x=1.0, y=2.0, text="a\u2192b\u4e00", size=9.5, color=(0, 0, 0, 255))
    # Doubling the size doubles the advance (the same shaped glyphs, scaled).
    assert s.measure_text("Axis label", 20.0) == pytest.approx(2 * s.measure_text("Axis label", 10.0))
    with pytest.raises(TypeError, match="argument 'color'"):
        s.add_text(0, 0, "a", 10, [0, 0, 0, 255])
    with pytest.raises(TypeError, match="argument 'text'"):
        s.add_text(0, 0, b"a", 10)
    with pytest.raises(TypeError, match="argument 'size'"):
        s.measure_text("a", "10")


def test_missing_glyphs(tmp_path):
    out = isolated(tmp_path, """
        s = tw.Scene(10, 10)
        print(json.dumps([
            s.missing_glyphs("plain ascii"),
            s.missing_glyphs("a\\u2200b"),  # the math face has the "for all" sign
            s.missing_glyphs("\\u4e00x\\u4e00\\u4e01\\u4e00"),
            s.missing_glyphs("\\t\\n\\r \\u00a0\\u2003\\u3000\\u0001\\u007f\\u0085"),
            s.missing_glyphs("\\U0001F600", font="body-bold"),
        ]))
    """)
    assert out == [[], [], ["\u4e00", "\u4e01"], [], ["\U0001F600"]]


def test_fallback_list_uses_installed_symbol_families(tmp_path):
    # An installed "DejaVu Sans" joins the fallback list; the built-in symbol subset never does.
    dejavu = renamed_font(FONTS / "DejaVuSans-MathSymbols.ttf", "DejaVu Sans", "DejaVuSans")
    code = """
        s = tw.Scene(10, 10)
        print(json.dumps(s.missing_glyphs("\\u203d\\u2318")))
    """
    assert isolated(tmp_path / "a", code) == ["\u203d", "\u2318"]
    assert isolated(tmp_path / "b", code, {"dejavu.ttf": dejavu}) == []


# --- metrics ------------------------------------------------------------------

def test_liberation_metrics_against_its_tables(tmp_path):
    out = isolated(tmp_path, """
        s = tw.Scene(10, 10)
        print(json.dumps([s.font_vmetrics(10.0), s.text_decorations(10.0),
                          s.font_vmetrics(25.0), s.text_decorations(25.0, font="body")]))
    """)
    vm10, deco10, vm25, deco25 = out
    _, tables = sfnt_tables(LIBERATION["Regular"].read_bytes())
    ascender, descender, line_gap = struct.unpack(">hhh", tables[b"hhea"][4:10])
    ul_pos, ul_thick = struct.unpack(">hh", tables[b"post"][8:12])
    st_thick, st_pos = struct.unpack(">hh", tables[b"OS/2"][26:30])
    k = 10.0 / 2048
    assert vm10 == pytest.approx([ascender * k, -descender * k, line_gap * k], rel=1e-6)
    assert deco10 == pytest.approx([-ul_pos * k, ul_thick * k, -st_pos * k, st_thick * k],
                                   rel=1e-6)
    # Underline below the baseline, strikeout above it.
    assert deco10[0] > 0 and deco10[2] < 0
    assert vm25 == pytest.approx([v * 2.5 for v in vm10], rel=1e-6)
    assert deco25 == pytest.approx([v * 2.5 for v in deco10], rel=1e-6)
    # FreeType reads the same ascent and descent.
    ascent, descent = ImageFont.truetype(str(LIBERATION["Regular"]), 2048).getmetrics()
    assert (ascent, descent) == (ascender, -descender)


def test_math_face_metrics_follow_the_fontset(tmp_path):
    out = isolated(tmp_path, """
        s = tw.Scene(10, 10)
        r = [s.font_vmetrics(10.0, "math")]
        tw.set_mathtext_fontset("stix")
        r.append(s.font_vmetrics(10.0, "math"))
        print(json.dumps(r))
    """)
    assert out[0] != out[1]
    for vm, name in zip(out, ("FiraMath-Regular.otf", "STIXTwoMath-Regular.otf")):
        ascent, descent = ImageFont.truetype(str(FONTS / name), 1000).getmetrics()
        assert vm[0] == pytest.approx(ascent / 100, abs=0.011)
        assert vm[1] == pytest.approx(descent / 100, abs=0.011)


# --- threads ------------------------------------------------------------------

def test_threads_adding_text_to_their_own_scenes(tmp_path):
    # Fresh process: the threads race for the first font scan as well.
    out = isolated(tmp_path, """
        import threading
        results, errors = {}, []
        def work(k):
            try:
                s = tw.Scene(400, 300)
                widths = []
                for i in range(300):
                    s.add_text(10, 10 + i, f"label {i} \\u2192 {k}", 9.0, font=["body", "bold"][k % 2])
                    widths.append(s.measure_text(f"{i}", 9.0))
                results[k] = widths
            except BaseException as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps([errors, results[0] == results[1] == results[2] == results[3]]))
    """)
    assert out == [[], True]


def test_measuring_while_another_thread_builds():
    scenes = [tw.Scene(100, 100) for _ in range(2)]
    errors = []

    def build(s):
        try:
            for i in range(500):
                s.add_text(0, i, "tick %d" % i, 8.0)
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=build, args=(s,)) for s in scenes]
    for t in threads:
        t.start()
    widths = [tw.Scene(1, 1).measure_text("%d" % i, 8.0) for i in range(500)]
    for t in threads:
        t.join()
    assert not errors
    assert all(w > 0 for w in widths)


# --- text in PNG output -------------------------------------------------------

needs_png = pytest.mark.skipif(not hasattr(tw.Scene, "to_png"), reason="needs Scene.to_png")


def png_pixels(scene, dpi):
    import numpy as np
    from PIL import Image
    img = Image.open(io.BytesIO(scene.to_png(dpi=dpi)))
    assert img.mode == "RGBA"
    return np.asarray(img).astype(np.int32)


def label_scene(rotate=False):
    """Two labels on a 300 x 120 page, or the same turned 90 degrees
    clockwise onto a 120 x 300 page: (x, y) -> (120 - y, x)."""
    s = tw.Scene(120, 300) if rotate else tw.Scene(300, 120)
    if rotate:
        s.begin_group(0, 1, -1, 0, 120, 0)
    s.add_text(12, 40, "Temperature (K) \u2200x", 18.0)
    s.add_text(30, 90, "0.5  1.0  1.5", 11.0, (200, 0, 0, 255), font="body-bold")
    if rotate:
        s.end_group()
    return s


@needs_png
def test_label_lines_up_at_200_and_600_dpi():
    import numpy as np
    lo = png_pixels(label_scene(), 200)
    hi = png_pixels(label_scene(), 600)
    # 300 x 120 pt is 833 x 333 px at 200 dpi but 2500 x 1000 at 600: the
    # pixel grids line up from the top-left corner, so drop the extra edge.
    assert hi.shape[0] - 3 * lo.shape[0] in (0, 1) and hi.shape[1] - 3 * lo.shape[1] in (0, 1)
    hi = hi[: 3 * lo.shape[0], : 3 * lo.shape[1]]
    ink_lo = 255 - lo[..., 1]
    ink_hi = (255 - hi[..., 1]).reshape(lo.shape[0], 3, lo.shape[1], 3).mean(axis=(1, 3))
    assert ink_lo.sum() > 0
    # The same outlines scaled: 3x3 averages of the fine picture match the coarse one.
    assert np.abs(ink_hi - ink_lo).mean() < 0.02 * ink_lo.mean() + 0.5
    assert abs(ink_hi.sum() / ink_lo.sum() - 1) < 0.01


@needs_png
def test_rotated_group_rotates_the_outlines():
    import numpy as np
    upright = png_pixels(label_scene(), 100)
    rotated = png_pixels(label_scene(rotate=True), 100)
    assert rotated.shape[:2] == upright.shape[1::-1]
    diff = np.abs(np.rot90(upright, k=-1)[..., :3] - rotated[..., :3])
    assert diff.mean() < 1.0


@needs_png
def test_fallback_runs_share_the_node_colour_and_size_zero_draws_nothing():
    import numpy as np
    s = tw.Scene(200, 40)
    s.add_text(5, 30, "a\u2200b\u2203c", 24.0, (255, 0, 0, 255))
    s.add_text(5, 30, "invisible", 0.0)
    px = png_pixels(s, 72)
    ink = px[..., 1] < 255
    assert ink.sum() > 50
    # Red over white: red stays full, green and blue fall together.
    assert (px[ink][:, 0] == 255).all()
    assert (px[ink][:, 1] == px[ink][:, 2]).all()
    # The fallback glyphs (the middle of the line) are inked too.
    cols = np.nonzero(ink.any(axis=0))[0]
    assert cols.max() - cols.min() > 60


@needs_png
def test_rendering_text_in_one_thread_while_another_shapes():
    shown = label_scene()
    reference = shown.to_png(dpi=150.0)
    outputs, errors = [], []

    def render():
        try:
            for _ in range(10):
                outputs.append(shown.to_png(dpi=150.0))
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    def shape():
        try:
            other = tw.Scene(200, 200)
            for i in range(400):
                other.add_text(1, i % 200, "x \u2200 %d" % i, 7.0)
                shown.measure_text("%d" % i, 9.0)  # shared access while rendering
        except BaseException as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=render), threading.Thread(target=shape)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert outputs and all(o == reference for o in outputs)


@needs_png
@pytest.mark.parametrize("controls", ["\x00", "\x01\x02", "\x1f", "\x7f", "\x85\x9f", "\t", "\n\r"])
def test_control_characters_draw_nothing_but_keep_their_advance(controls):
    import numpy as np
    both = tw.Scene(160, 40)
    both.add_text(5, 30, "H" + controls + "H", 24.0)
    apart = tw.Scene(160, 40)
    apart.add_text(5, 30, "H", 24.0)
    # The second H where the shaped line puts it: after the controls' advances.
    apart.add_text(5 + apart.measure_text("H" + controls, 24.0), 30, "H", 24.0)
    a, b = png_pixels(both, 144), png_pixels(apart, 144)
    assert (a[..., 1] < 255).sum() > 100
    assert np.abs(a.astype(int) - b.astype(int)).max() <= 2
