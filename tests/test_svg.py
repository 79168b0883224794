"""SVG documents: exact bytes where the format is fixed, XML validity for any
text, numbers against Python's own formatting, embedded fonts and images
decoded independently (base64, Pillow)."""

import base64
import io
import math
import re
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from borrow_race import builders_during

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}href"
XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"
RED = (255, 0, 0, 255)
LUT = bytes(sum(([i, 255 - i, 0, 255] for i in range(256)), []))


def parse(doc):
    return ET.fromstring(doc.encode("utf-8"))


def lines_of(doc, prefix):
    return [line for line in doc.split("\n") if line.startswith(prefix)]


def data_uri_bytes(value, kind):
    head = f"data:{kind};base64,"
    assert value.startswith(head)
    return base64.b64decode(value[len(head):], validate=True)


def embedded_png(doc):
    (image,) = parse(doc).iter(SVG + "image")
    return Image.open(io.BytesIO(data_uri_bytes(image.get(XLINK), "image/png")))


def text_content(element):
    return "".join(element.itertext())


# --- exact bytes -------------------------------------------------------------

def test_empty_scene_is_three_lines():
    assert tw.Scene(100, 50).to_svg() == (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'width="100pt" height="50pt" viewBox="0 0 100 50">\n'
        "</svg>\n"
    )


@pytest.mark.parametrize("w,h,ws,hs", [(6.4, 640, "6.4", "640"), (0.1, 1e21, "0.1", "1" + "0" * 21),
                                       (-0.0, 2.5e-7, "-0", "0.00000025")])
def test_page_size_is_written_shortest(w, h, ws, hs):
    doc = tw.Scene(w, h).to_svg()
    assert f'width="{ws}pt" height="{hs}pt" viewBox="0 0 {ws} {hs}"' in doc


def test_filled_path_and_dashed_stroke():
    s = tw.Scene(20, 20)
    s.add_path([(0, 0), (10, 5)], fill_color=(255, 0, 0, 128), close=True)
    s.add_path([(0, 0), (10, 5)], stroke_color=(0, 0, 255, 255), dash=[4.0, 2.0], join="miter")
    assert lines_of(s.to_svg(), "<path") == [
        '<path d="M0.000 0.000 L10.000 5.000 Z" fill="#ff0000" fill-opacity="0.502" stroke="none"/>',
        '<path d="M0.000 0.000 L10.000 5.000" fill="none" stroke="#0000ff" stroke-width="1.000" '
        'stroke-dasharray="4.000,2.000"/>',
    ]


@pytest.mark.parametrize(
    "kw,attrs",
    [
        (dict(cap="round", join="bevel"), ' stroke-linecap="round" stroke-linejoin="bevel"'),
        (dict(cap="square", join="round"), ' stroke-linecap="square" stroke-linejoin="round"'),
        (dict(cap="butt", join="miter", fill_rule="evenodd", fill_color=(1, 2, 3, 255)), ""),
    ],
)
def test_stroke_style_attributes(kw, attrs):
    s = tw.Scene(20, 20)
    s.add_path([(1, 2), (3, 4)], stroke_color=(16, 32, 48, 51), stroke_width=0.25, **kw)
    (line,) = lines_of(s.to_svg(), "<path")
    fill = ' fill="#010203" fill-rule="evenodd"' if "fill_color" in kw else ' fill="none"'
    assert line == (f'<path d="M1.000 2.000 L3.000 4.000"{fill} stroke="#102030" '
                    f'stroke-width="0.250" stroke-opacity="0.200"{attrs}/>')


@pytest.mark.parametrize("dash", [[4, 2, 1], [4, -2], [0, 0], [math.nan, 1], [math.inf, 1],
                                  [5.0], []])
def test_dashes_the_raster_strokes_solid_write_no_dash_array(dash):
    s = tw.Scene(20, 20)
    s.add_path([(1, 2), (3, 4)], stroke_color=RED, dash=dash)
    assert "stroke-dasharray" not in s.to_svg()


def test_groups_clips_and_marker_ids():
    s = tw.Scene(50, 50)
    s.begin_group(1, 0, 0, 1, 0, 0)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 10, 10))
    s.begin_group(2, 0, 0, 2, 5, -0.0004, clip_circle=(5, 5, 2), opacity=0.25)
    s.add_markers_xform([1, 2], [1, 2], 1, 0, 1, 0, "o", 4.0, RED)
    s.end_group()
    s.end_group()
    s.add_markers_xform([], [], 1, 0, 1, 0, "o", 4.0, RED)  # no positions: nothing, no id
    s.add_markers_xform([3], [3], 1, 0, 1, 0, "s", 4.0, (0, 255, 0, 255), edge_color=(0, 0, 0, 255))
    doc = s.to_svg()
    assert "<g>\n</g>\n" in doc
    assert lines_of(doc, "<g") == [
        "<g>",
        '<g clip-path="url(#clip0)">',
        '<g transform="matrix(2.000,0.000,0.000,2.000,5.000,-0.000)" opacity="0.250" '
        'clip-path="url(#clip1)">',
        '<g fill="#ff0000" stroke="none">',
        '<g fill="#00ff00" stroke="#000000" stroke-width="1.000" stroke-linecap="round" '
        'stroke-linejoin="round">',
    ]
    assert lines_of(doc, "<defs>") == [
        '<defs><clipPath id="clip0" clipPathUnits="userSpaceOnUse"><path d="M0.000 0.000 '
        'L10.000 0.000 L10.000 10.000 L0.000 10.000 Z"/></clipPath>']
    assert [e.get("id") for e in parse(doc).iter() if e.get("id")] == ["clip0", "clip1", "m0", "m1"]
    assert [u.get(XLINK) for u in parse(doc).iter(SVG + "use")] == ["#m0", "#m0", "#m1"]
    # Ids restart with every export: the same scene gives the same document.
    assert s.to_svg() == doc


@pytest.mark.parametrize("opacity,written", [(1.0, None), (2.0, None), (math.nan, None),
                                             (0.5, "0.500"), (-1.0, "0.000"), (0.0, "0.000")])
def test_group_opacity_is_written_below_one_and_clamped(opacity, written):
    s = tw.Scene(10, 10)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
    s.end_group()
    (g,) = parse(s.to_svg()).iter(SVG + "g")
    assert g.get("opacity") == written


@pytest.mark.parametrize("clip", [(math.nan, 0, 5, 5), (0, 0, math.inf, 5), (0, 0, 1e39, 5)])
def test_clip_that_cannot_be_drawn_clips_nothing(clip):
    s = tw.Scene(10, 10)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=clip)
    s.add_path([(0, 0), (10, 10)], stroke_color=RED)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 5, 5))
    s.end_group()
    doc = s.to_svg()
    # As in the raster, the first group's content is drawn unclipped.
    assert lines_of(doc, "<g") == ["<g>", '<g clip-path="url(#clip0)">']
    assert doc.count("<clipPath") == 1


def _line(s, width=2.0):
    s.add_path([(1, 1), (9, 9)], stroke_color=RED, stroke_width=width)


def _groups(*matrices):
    def build(s):
        for m in matrices:
            s.begin_group(*m)
        _line(s)
        for _ in matrices:
            s.end_group()
    return build


def _image(x, y, w, h):
    return lambda s: s.add_image(bytes([255, 0, 0, 255] * 4), 2, 2, x, y, w, h)


@pytest.mark.parametrize("build", [
    _groups((1, 0, 0, math.nan, 0, 0)),
    _groups((1, 0, 0, 1, math.inf, 0)),
    _groups((1e30, 0, 0, 1e30, 0, 0), (1e30, 0, 0, 1e30, 0, 0)),  # the product overflows
    _groups((0, 0, 0, 0, 0, 0), (math.inf, 0, 0, 1, 0, 0)),  # 0 * inf
    lambda s: _line(s, math.nan),
    lambda s: _line(s, math.inf),
    lambda s: _line(s, -1.0),
    lambda s: _line(s, 1e39),  # infinite as a 32-bit float
    lambda s: s.add_path([(0, 0), (math.nan, 5), (5, 5)], fill_color=RED),
    lambda s: s.add_path([(0, 0), (1e39, 5), (5, 5)], fill_color=RED),
    lambda s: s.add_line_xform([1, 5, 9], [1, 5, 9], 1, 0, 1, 0, RED, math.inf),
    _image(0, 0, math.inf, 5),
    _image(math.nan, 0, 5, 5),
    _image(-math.inf, 0, 5, 5),
    lambda s: s.add_text(math.nan, 5, "Hg", 8.0),
    lambda s: s.add_text(0, math.inf, "Hg", 8.0),
    lambda s: s.add_text(0, 5, "Hg", math.nan),
    lambda s: s.add_text(0, 5, "Hg", math.inf),
    lambda s: s.add_text(0, 5, "Hg", -12.0),  # readers would draw it at their default size
    lambda s: s.add_markers_xform([2, 5], [2, 5], 1, 0, 1, 0, "o", math.nan, RED),
])
def test_what_the_raster_draws_nothing_for_is_not_written(build):
    """A reader takes a non-finite number as a missing attribute and draws
    with defaults; the raster draws nothing, and so does the document."""
    s = tw.Scene(10, 10)
    build(s)
    png = np.asarray(Image.open(io.BytesIO(s.to_png(dpi=72, transparent=True))))
    assert not png[..., 3].any()
    doc = s.to_svg()
    assert not re.search(r"\b(nan|inf)\b", doc)
    for tag in ("<path", "<text", "<image", "<use"):
        assert tag not in doc


@pytest.mark.parametrize("w, h", [(math.nan, 5), (5, math.inf), (-math.inf, math.nan)])
def test_a_page_of_no_finite_size_is_written_as_zero(w, h):
    doc = tw.Scene(w, h).to_svg()
    assert not re.search(r"\b(nan|inf)\b", doc)
    m = re.search(r'width="([^"]*)" height="([^"]*)" viewBox="0 0 ([^ ]*) ([^"]*)"', doc)
    expect = [str(v) if math.isfinite(v) else "0" for v in (w, h)]
    assert [m[1], m[2]] == [e + "pt" for e in expect] and [m[3], m[4]] == expect


def test_markers_use_elements_and_colours():
    s = tw.Scene(50, 50)
    s.add_markers_xform_colored([1, 2, 3], [4, 5, 6], 1, 0, 1, 0, "o", 4.0,
                                [(255, 0, 0, 255), (0, 16, 255, 128)])
    doc = s.to_svg()
    assert lines_of(doc, "<use") == [
        '<use xlink:href="#m0" x="1.000" y="4.000" fill="#ff0000"/>',
        '<use xlink:href="#m0" x="2.000" y="5.000" fill="#0010ff" fill-opacity="0.502"/>',
    ]
    (shape,) = [p for p in parse(doc).iter(SVG + "path") if p.get("id") == "m0"]
    assert shape.get("d").startswith("M2.000 0.000 C")


def test_opaque_marker_colour_does_not_inherit_the_group_opacity():
    s = tw.Scene(50, 50)
    s.add_markers_xform_colored([1, 2], [4, 5], 1, 0, 1, 0, "o", 4.0,
                                [(0, 16, 255, 128), (255, 0, 0, 255)])
    doc = s.to_svg()
    assert lines_of(doc, "<g") == ['<g fill="#0010ff" fill-opacity="0.502" stroke="none">']
    assert lines_of(doc, "<use") == [
        '<use xlink:href="#m0" x="1.000" y="4.000" fill="#0010ff" fill-opacity="0.502"/>',
        '<use xlink:href="#m0" x="2.000" y="5.000" fill="#ff0000" fill-opacity="1.000"/>',
    ]


def test_unclosed_groups_are_not_written():
    s = tw.Scene(10, 10)
    s.add_path([(0, 0), (1, 1)], stroke_color=RED)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 1, 1))
    s.add_path([(0, 0), (2, 2)], stroke_color=RED)
    doc = s.to_svg()
    assert "<g" not in doc and "clip" not in doc and len(lines_of(doc, "<path")) == 1


# --- numbers -----------------------------------------------------------------

def test_three_decimals_match_python_formatting():
    rng = np.random.default_rng(5)
    values = list(rng.normal(scale=1000, size=2000)) + list(rng.normal(scale=0.01, size=500))
    # Exact binary ties at the fourth decimal go to the even digit; -0.0004
    # keeps its sign.
    values += [k / 16 for k in range(-64, 64)] + [0.0625, 2.0625, -0.0004, -0.0, 1e-300, 123456.0005]
    s = tw.Scene(10, 10)
    s.add_path([(v, -v) for v in values], stroke_color=RED)
    (path,) = parse(s.to_svg()).iter(SVG + "path")
    numbers = path.get("d").replace("M", "").replace("L", "").split()
    assert numbers == [t for v in values for t in (format(v, ".3f"), format(-v, ".3f"))]


@pytest.mark.parametrize("size", [12.0, 10.1, 7.3, 1e-3, 100.5, 1 / 3])
def test_font_size_is_the_shortest_text_of_the_32_bit_size(size):
    s = tw.Scene(10, 10)
    s.add_text(0, 5, "x", size)
    (text,) = parse(s.to_svg()).iter(SVG + "text")
    written = text.get("font-size")
    f32 = np.float32(size)
    assert np.float32(float(written)) == f32 and "e" not in written
    assert len(written.lstrip("0.")) <= len(np.format_float_positional(f32).lstrip("0."))


# --- text ----------------------------------------------------------------------

def test_text_a_less_than_b():
    s = tw.Scene(100, 50)
    s.add_text(10, 20, "a<b", 12.0)
    (line,) = lines_of(s.to_svg(), "<text")
    m = re.fullmatch(r'<text x="([^"]*)" y="([^"]*)" font-family="\'TarnwickFont0\', sans-serif" '
                     r'font-size="12" fill="#000000" xml:space="preserve">a&lt;b</text>', line)
    assert m
    xs, ys = m.group(1).split(" "), m.group(2).split(" ")
    assert len(xs) == len(ys) == 3 and xs[0] == "10.000" and ys == ["20.000"] * 3
    advance = s.measure_text("a", 12.0)
    assert float(xs[1]) == pytest.approx(10 + advance, abs=6e-4)


def test_text_colour_alpha_is_an_opacity():
    s = tw.Scene(100, 50)
    s.add_text(10, 20, "ab", 12.0, (255, 0, 0, 51))
    (text,) = parse(s.to_svg()).iter(SVG + "text")
    assert text.get("fill") == "#ff0000" and text.get("opacity") == "0.200"
    assert text.get("fill-opacity") is None and text.get(XML_SPACE) == "preserve"


def test_fonts_are_embedded_once_each_and_whole():
    s = tw.Scene(100, 50)
    s.add_text(10, 20, "one", 12.0)
    s.add_text(10, 40, "two", 14.0)
    s.add_text(10, 40, "", 14.0, font="body-bold")  # no glyphs: its face is not embedded
    doc = s.to_svg()
    faces = re.findall(r"@font-face\{font-family:'(TarnwickFont\d+)';src:url\(data:font/ttf;base64,"
                       r"([A-Za-z0-9+/=]+)\) format\('truetype'\);\}\n", doc)
    assert [name for name, _ in faces] == ["TarnwickFont0"]
    assert base64.b64decode(faces[0][1]) == tw.body_font_bytes()
    assert doc.count("@font-face") == 1
    assert "<defs><style>\n@font-face" in doc and "</style></defs>\n" in doc
    # The encoding is kept between documents: another face in between, then
    # the first again, each embeds its own file.
    other = tw.Scene(100, 50)
    other.add_text(10, 20, "\u2200", 12.0)
    other_files = [base64.b64decode(data) for _, data in re.findall(
        r"@font-face\{font-family:'(TarnwickFont\d+)';src:url\(data:font/ttf;base64,"
        r"([A-Za-z0-9+/=]+)\)", other.to_svg())]
    assert other_files and tw.body_font_bytes() not in other_files
    assert s.to_svg() == doc


def test_fallback_runs_use_their_own_fonts():
    s = tw.Scene(200, 50)
    s.add_text(10, 20, "a\u2200b", 12.0)
    texts = list(parse(s.to_svg()).iter(SVG + "text"))
    assert [t.get("font-family") for t in texts] == [
        "'TarnwickFont0', sans-serif", "'TarnwickFont1', sans-serif", "'TarnwickFont0', sans-serif"]
    assert [text_content(t) for t in texts] == ["a", "\u2200", "b"]


HOSTILE_TEXTS = [
    "".join(map(chr, range(0, 32))) + "\x7f\x85\x9f",
    'say "hi" & <bye> \'quoted\'',
    "]]> <![CDATA[ x ]]>",
    "\U0001d465 \U0001d7d9 \u211d \U0001f600",
    "e\u0301 a\u0308\u0323 n\u0303",
    "\ufffe\uffff\ufffd",
    "\r\n \r \n \t",
    "--> <!-- -->",
]


def xml_text(s):
    """The text a document carries: no controls but tab, newline and
    carriage return, nothing XML forbids."""
    return "".join(c for c in s if not (
        (ord(c) < 32 and c not in "\t\n\r") or 0x7F <= ord(c) <= 0x9F or c in "\ufffe\uffff"))


@pytest.mark.parametrize("text", HOSTILE_TEXTS)
def test_any_text_parses_and_stays_text(text):
    s = tw.Scene(400, 50)
    s.add_text(10, 20, text, 12.0)
    doc = s.to_svg()
    root = parse(doc)
    texts = list(root.iter(SVG + "text"))
    assert texts
    # The runs together hold the whole string, less what XML cannot carry.
    assert "".join(text_content(t) for t in texts) == xml_text(text)
    # Every position list is numbers only.
    for e in root.iter():
        for name in ("x", "y"):
            if e.get(name) is not None:
                assert all(float(v) == float(v) for v in e.get(name).split(" "))


def test_one_position_per_glyph_when_glyphs_and_characters_match():
    s = tw.Scene(400, 50)
    s.add_text(10, 20, "plain text", 12.0)
    (text,) = parse(s.to_svg()).iter(SVG + "text")
    assert len(text.get("x").split(" ")) == len("plain text") and list(text) == []


@pytest.mark.parametrize("text,pieces", [
    ("ae\u0301b", ["a", "e\u0301", "b"]),
    ("x\U0001d465y", ["x", "\U0001d465", "y"]),
    ("ab\x01cd", ["ab", "cd"]),
])
def test_clusters_get_one_position_each(text, pieces):
    s = tw.Scene(400, 50)
    s.add_text(10, 20, text, 12.0)
    # A text element without tspans is one piece itself.
    spans = [t for el in parse(s.to_svg()).iter(SVG + "text")
             for t in (list(el.iter(SVG + "tspan")) or [el])]
    got = [text_content(t) for t in spans]
    # Runs of plain characters keep one position per character; a cluster
    # (a base with its marks, a character beyond 16 bits) is one piece with
    # one position, and a control character leaves nothing.
    joined = "".join(got)
    assert joined == xml_text(text)
    for t in spans:
        n = len(t.get("x").split(" "))
        assert n == len(t.get("y").split(" "))
        assert n == (1 if len(text_content(t)) == 1 or not text_content(t).isascii()
                     else len(text_content(t)))
    assert [p for p in got if not p.isascii()] == [p for p in pieces if not p.isascii()]


def test_right_to_left_run_is_one_piece_anchored_at_its_right_end():
    s = tw.Scene(300, 50)
    text = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"
    s.add_text(10, 20, text, 12.0)
    (el,) = parse(s.to_svg()).iter(SVG + "text")
    assert text_content(el) == text and list(el) == []
    assert el.get("direction") == "rtl" and el.get("unicode-bidi") == "bidi-override"
    assert float(el.get("x")) == pytest.approx(10 + s.measure_text(text, 12.0), abs=2e-3)


# --- images --------------------------------------------------------------------

@pytest.mark.parametrize("dpi,side", [(72, 300), (0, 833), (-5, 833), (math.nan, 833), (144, 600)])
def test_colormapped_image_resolution_follows_dpi(dpi, side):
    s = tw.Scene(400, 400)
    s.add_colormapped_image([0.0, 1.0, 0.5, math.nan], 2, 2, 0.0, 1.0, LUT, True, 10, 20, 300, 300)
    doc = s.to_svg(dpi=dpi)
    (image,) = parse(doc).iter(SVG + "image")
    assert [image.get(k) for k in ("x", "y", "width", "height", "preserveAspectRatio")] == [
        "10.000", "20.000", "300.000", "300.000", "none"]
    png = embedded_png(doc)
    assert png.size == (side, side) and png.mode == "RGBA"
    px = np.asarray(png)
    # Corners keep their LUT colours; the NaN corner stays transparent.
    assert tuple(px[0, 0]) == tuple(LUT[0:4]) and tuple(px[0, -1]) == tuple(LUT[1020:1024])
    assert tuple(px[-1, 0]) == tuple(LUT[4 * 128:4 * 128 + 4]) and px[-1, -1, 3] == 0


def test_image_resolution_follows_enclosing_transforms():
    s = tw.Scene(400, 400)
    s.begin_group(0, 2, -2, 0, 200, 0)  # rotated and scaled by 2, onto the page
    s.add_image(bytes(RED) * 16, 4, 4, 0, 0, 100, 50)
    s.end_group()
    assert embedded_png(s.to_svg(dpi=72)).size == (200, 100)
    # Off the page, nothing is upsampled for it.
    s = tw.Scene(400, 400)
    s.begin_group(0, 2, -2, 0, -1, 0)
    s.add_image(bytes(RED) * 16, 4, 4, 0, 0, 100, 50)
    s.end_group()
    assert embedded_png(s.to_svg(dpi=72)).size == (4, 4)


def test_small_image_is_embedded_as_it_is():
    pixels = bytes([0, 0, 0, 255, 255, 255, 255, 0, 1, 2, 3, 4, 200, 100, 50, 25])
    s = tw.Scene(10, 10)
    s.add_image(pixels, 2, 2, 0, 0, 2, 2)  # one pixel per point at 72 dpi
    assert np.asarray(embedded_png(s.to_svg(dpi=72))).tobytes() == pixels


@pytest.mark.parametrize("rgba,w,h,words", [
    (b"", 0, 0, "0 x 0"),
    (b"", 3, 0, "3 x 0"),
    (bytes(12), 2, 2, "12 bytes"),
])
def test_unencodable_image_fails_the_export(rgba, w, h, words):
    s = tw.Scene(10, 10)
    s.add_image(rgba, w, h, 0, 0, 5, 5)
    with pytest.raises(ValueError) as info:
        s.to_svg()
    assert words in str(info.value)
    s.to_png()  # the scene is unchanged and still renders


# --- scale, threads, depth ------------------------------------------------------

def test_million_point_line_is_written_whole():
    n = 1_000_000
    xs = np.linspace(0, 500, n)
    s = tw.Scene(500, 100)
    s.add_line_xform(xs, np.sin(xs) * 40 + 50, 1, 0, 1, 0, RED, 1.0, simplify=False)
    (path,) = parse(s.to_svg()).iter(SVG + "path")
    d = path.get("d")
    assert d.count("L") == n - 1
    assert d.endswith(f"{format(xs[-1], '.3f')} {format(np.sin(xs[-1]) * 40 + 50, '.3f')}")


def test_builders_are_refused_while_a_document_is_built():
    s = tw.Scene(500, 100)
    xs = np.linspace(0, 500, 1_000_000)
    s.add_line_xform(xs, np.cos(xs) * 40 + 50, 1, 0, 1, 0, RED, 1.0, simplify=False)
    # The builder runs only while the export has let go of the interpreter.
    outcome, refused = builders_during(s, lambda: [s.to_svg() for _ in range(3)], pause=0.001)
    assert "error" not in outcome and refused == "Already borrowed"
    assert len(set(outcome["value"])) == 1


def test_deeply_nested_groups_export():
    code = textwrap.dedent("""
        import _tarnwick_core as tw
        s = tw.Scene(10, 10)
        n = 100_000
        for _ in range(n):
            s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 10, 10))
        s.add_text(1, 5, "deep", 4.0)
        for _ in range(n):
            s.end_group()
        doc = s.to_svg()
        assert doc.count("<g clip-path") == n and doc.count("</clipPath>") == n
        assert 'id="clip99999"' in doc
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.stdout.strip() == "ok", out.stderr[-2000:]


# --- title and description ---------------------------------------------------

def test_title_and_alt_are_the_first_elements_and_name_the_picture():
    s = tw.Scene(100, 50)
    s.add_text(10, 20, "x", 12.0)
    plain = s.to_svg()
    assert s.to_svg(title=None, alt=None) == plain
    doc = s.to_svg(title="Growth & <decline>", alt='Two "lines" cross')
    assert doc.split("\n")[1:4] == [
        '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'width="100pt" height="50pt" viewBox="0 0 100 50" role="img" '
        'aria-labelledby="tw-title" aria-describedby="tw-desc">',
        '<title id="tw-title">Growth &amp; &lt;decline&gt;</title>',
        '<desc id="tw-desc">Two &quot;lines&quot; cross</desc>']
    # Without them the rest of the document is what it was.
    lines, plain_lines = doc.split("\n"), plain.split("\n")
    assert lines[:1] + lines[4:] == plain_lines[:1] + plain_lines[2:]
    root = parse(doc)
    assert [child.tag for child in root][:2] == [SVG + "title", SVG + "desc"]
    # Only a description: it names the picture.
    only_alt = parse(s.to_svg(alt="a chart"))
    assert only_alt.get("aria-labelledby") == "tw-desc" and only_alt.get("role") == "img"
    assert only_alt.get("aria-describedby") is None
    assert [child.tag for child in only_alt][0] == SVG + "desc"


@pytest.mark.parametrize("text", HOSTILE_TEXTS + [
    "lone \ud800 surrogate \udfff", "x" * 200_000 + "]]>", "\x00\x01", ""])
def test_hostile_titles_still_parse(text):
    s = tw.Scene(100, 50)
    s.add_text(10, 20, "x", 12.0)
    doc = s.to_svg(title=text, alt=text + "!")
    root = parse(doc)
    title, desc = root[0], root[1]
    expected = xml_text(text).replace("\ud800", "\ufffd").replace("\udfff", "\ufffd")
    assert (title.text or "") == expected
    assert desc.text == expected + "!"


def test_title_and_alt_must_be_text():
    s = tw.Scene(10, 10)
    with pytest.raises(TypeError, match="argument 'title'"):
        s.to_svg(title=b"x")
    with pytest.raises(TypeError, match="argument 'alt'"):
        s.to_svg(alt=3)


def test_signature():
    import inspect
    assert str(inspect.signature(tw.Scene.to_svg)) == (
        "(self, /, dpi=200.0, subset_fonts=False, title=None, alt=None)")
    with pytest.raises(TypeError, match="argument 'dpi'"):
        tw.Scene(1, 1).to_svg("72")


# --- subset fonts --------------------------------------------------------------

FONT_FACE = re.compile(r"@font-face\{font-family:'(TarnwickFont\d+)';src:url\(data:font/ttf;"
                       r"base64,([A-Za-z0-9+/=]+)\) format\('truetype'\);\}\n")

# Latin (with a combining-mark composition), Arabic, Hebrew, stacked
# marks, letters outside the Basic Multilingual Plane, fallback symbols.
SUBSET_TEXTS = ["office fluffy \u0131\u0307 \u00c5ngstr\u00f6m",
                "x \u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 y",
                "\u05e9\u05dc\u05d5\u05dd abc",
                "e\u0301 a\u0308\u0323 n\u0303",
                "\U0001d465\U0001d7d9 \U0001d49c\U0001d4b3",
                "\u2200x \u2203y \u222b \u2248 \u21d2 \u221e"]


def embedded_fonts(doc):
    return {name: base64.b64decode(data) for name, data in FONT_FACE.findall(doc)}


def chars_per_font(doc):
    """The characters the document's text draws with each embedded font."""
    used = {}
    for t in parse(doc).iter(SVG + "text"):
        name = t.get("font-family").split("'")[1]
        used.setdefault(name, set()).update(text_content(t))
    return used


def subset_scene():
    s = tw.Scene(420, 40 * len(SUBSET_TEXTS) + 20)
    for i, text in enumerate(SUBSET_TEXTS):
        s.add_text(10, 40 + 40 * i, text, 20.0)
    return s


def test_subset_fonts_false_writes_the_whole_fonts():
    s = subset_scene()
    assert s.to_svg(subset_fonts=False) == s.to_svg()
    assert s.to_svg(72.0, False, "t", "a") == s.to_svg(dpi=72.0, title="t", alt="a")


def test_subset_fonts_parse_and_keep_what_a_browser_shapes():
    from fontTools.ttLib import TTFont
    s = subset_scene()
    whole_doc, sub_doc = s.to_svg(), s.to_svg(subset_fonts=True)
    whole, sub = embedded_fonts(whole_doc), embedded_fonts(sub_doc)
    assert list(whole) == list(sub) and len(sub) >= 2
    # Everything but the font data is the same document.
    assert FONT_FACE.sub("", whole_doc) == FONT_FACE.sub("", sub_doc)
    used = chars_per_font(sub_doc)
    for name, data in sub.items():
        font, full = TTFont(io.BytesIO(data)), TTFont(io.BytesIO(whole[name]))
        for tag in font.keys():  # every table decodes
            font[tag]
        assert {"cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post"} <= set(font.keys())
        assert "glyf" in font or "CFF " in font
        for tag in ("GSUB", "GPOS", "GDEF"):
            assert (tag in font) == (tag in full), (name, tag)
        assert "MATH" not in font
        cmap, full_cmap = font.getBestCmap(), full.getBestCmap()
        mapped = {ord(c) for c in used[name] if ord(c) in full_cmap}
        assert mapped and mapped <= set(cmap), name
        assert len(font.getGlyphOrder()) < len(full.getGlyphOrder())
        assert len(data) < len(whole[name])
        # Widths kept glyph for glyph.
        for cp in mapped:
            assert font["hmtx"][cmap[cp]][0] == full["hmtx"][full_cmap[cp]][0]


def test_subset_keeps_the_substitution_closure():
    """Hebrew letters with a dagesh compose into glyphs of their own ('ccmp'
    ligatures): those glyphs, which no character maps to, are in the
    subset, so a browser shaping the text again finds them."""
    from fontTools.ttLib import TTFont
    s = tw.Scene(200, 40)
    s.add_text(10, 30, "\u05d1\u05bc\u05e9", 20.0)
    (data,) = embedded_fonts(s.to_svg(subset_fonts=True)).values()
    font = TTFont(io.BytesIO(data))
    ligatures = set()
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for st in lookup.SubTable:
            for options in getattr(getattr(st, "ExtSubTable", st), "ligatures", {}).values():
                ligatures.update(lig.LigGlyph for lig in options)
    glyphs = set(font.getGlyphOrder())
    reached = ligatures & glyphs - set(font.getBestCmap().values())
    assert reached


def test_subset_documents_are_small():
    """bars.svg under 60 KB, and the typical figure with math labels of
    bench/bench_figure.py no larger than matplotlib's SVG of it."""
    from pathlib import Path
    bench = str(Path(__file__).resolve().parent.parent / "bench")
    sys.path.insert(0, bench)
    try:
        import bench_figure
    finally:
        sys.path.remove(bench)
    g = bench_figure.gallery()
    bars = {name: build for name, build, _ in g.FIGURES}["bars"]()
    assert len(bars.to_svg(subset_fonts=True).encode()) < 60_000
    figure = bench_figure.scenes()["typical"]()
    ours = len(figure.to_svg(subset_fonts=True).encode())
    pytest.importorskip("matplotlib")
    theirs = len(bench_figure.peers(bench_figure.data())["typical"]("svg"))
    assert ours <= theirs
    assert ours < len(figure.to_svg().encode()) / 4
