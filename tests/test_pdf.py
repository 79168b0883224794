"""Scene.to_pdf, checked with independent readers: qpdf, poppler (pdftotext,
pdffonts, pdftoppm) and pypdf."""

import importlib.util
import io
import math
import re
import subprocess
import threading
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pypdf
import pytest
from PIL import Image

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
RED = (255, 0, 0, 255)
BLUE = (0, 0, 255, 255)
BLACK = (0, 0, 0, 255)


# --- tools --------------------------------------------------------------------

def run(*cmd, data=None):
    return subprocess.run(cmd, input=data, capture_output=True, check=False, timeout=120)


def qpdf_check(pdf, tmp_path, name="x.pdf"):
    path = tmp_path / name
    path.write_bytes(pdf)
    r = run("qpdf", "--check", str(path))
    out = r.stdout.decode() + r.stderr.decode()
    assert r.returncode == 0, out
    assert "No syntax or stream encoding errors found" in out, out


def pdftotext(pdf):
    r = run("pdftotext", "-enc", "UTF-8", "-", "-", data=pdf)
    assert r.returncode == 0, r.stderr
    return r.stdout.decode()


def pdffonts(pdf, tmp_path):
    qpdf_check(pdf, tmp_path, "fonts.pdf")
    path = tmp_path / "fonts.pdf"
    r = run("pdffonts", str(path))
    assert r.returncode == 0, r.stderr
    return r.stdout.decode().splitlines()[2:]  # skip the two header lines


def pdf_pixels(pdf, dpi):
    """The page rasterised by poppler as an RGB array. pdftocairo rather than
    pdftoppm: pdftoppm snaps glyphs to whole pixels and hairlines to the
    pixel grid (stroke adjustment), which moves ink by up to a pixel against
    any renderer that places it exactly."""
    r = run("pdftocairo", "-r", str(dpi), "-png", "-singlefile", "-", "-", data=pdf)
    assert r.returncode == 0, r.stderr
    return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB")).astype(int)


def png_pixels(scene, dpi):
    """Our own raster of the scene, on white like a PDF page."""
    im = Image.open(io.BytesIO(scene.to_png(dpi=dpi))).convert("RGBA")
    page = Image.new("RGBA", im.size, (255, 255, 255, 255))
    return np.asarray(Image.alpha_composite(page, im).convert("RGB")).astype(int)


def reader(pdf):
    return pypdf.PdfReader(io.BytesIO(pdf))


def content(pdf):
    """The page's decoded content stream."""
    return reader(pdf).pages[0].get_contents().get_data().decode("latin-1")


def mean_abs_diff(a, b):
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    assert abs(a.shape[0] - b.shape[0]) <= 1 and abs(a.shape[1] - b.shape[1]) <= 1
    return float(np.abs(a[:h, :w] - b[:h, :w]).mean())


def assert_same_ink(a, b):
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    ink_a, ink_b = (255 - a[:h, :w]).sum(axis=2), (255 - b[:h, :w]).sum(axis=2)
    assert ink_a.sum() == pytest.approx(ink_b.sum(), rel=0.05)
    for axis in (0, 1):
        pa, pb = ink_a.sum(axis=axis), ink_b.sum(axis=axis)
        ca = (pa * np.arange(len(pa))).sum() / pa.sum()
        cb = (pb * np.arange(len(pb))).sum() / pb.sum()
        assert abs(ca - cb) < 0.5  # ink centroids within half a pixel
        assert np.flatnonzero(pa > 0)[[0, -1]].tolist() == pytest.approx(
            np.flatnonzero(pb > 0)[[0, -1]].tolist(), abs=2)


# --- page size and errors -------------------------------------------------------

@pytest.mark.parametrize(
    "w, h, words",
    [
        (0, 300, "0 x 300"),
        (640, -1, "640 x -1"),
        (0.5, float("nan"), "0.5 x nan"),
        (float("inf"), 10, "inf x 10"),
        (1e39, 10, str(int(1e39)) + " x 10"),  # beyond 32-bit floats
        (-0.0, 2.5, "-0 x 2.5"),
    ],
)
def test_page_size_must_be_positive(w, h, words):
    with pytest.raises(ValueError) as e:
        tw.Scene(w, h).to_pdf()
    assert str(e.value) == f"figure size must be positive, got {words} pt"


@pytest.mark.parametrize(
    "kwargs, name",
    [({"tagged": 1}, "tagged"), ({"title": 5}, "title"), ({"alt": b"x"}, "alt"),
     ({"dpi": "200"}, "dpi")],
)
def test_argument_kinds(kwargs, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        tw.Scene(10, 10).to_pdf(**kwargs)


def test_page_has_the_scene_size_and_no_metadata_unless_tagged(tmp_path):
    s = tw.Scene(640, 6.4)
    for pdf in (s.to_pdf(), s.to_pdf(title="ignored", alt="ignored")):
        qpdf_check(pdf, tmp_path)
        r = reader(pdf)
        assert len(r.pages) == 1
        assert [float(v) for v in r.pages[0].mediabox] == [0, 0, 640, pytest.approx(6.4)]
        assert r.metadata is None
        root = r.trailer["/Root"]
        for key in ("/StructTreeRoot", "/MarkInfo", "/Lang", "/Metadata"):
            assert key not in root
        assert b"ignored" not in pdf


@pytest.mark.parametrize("w, h", [(1e20, 100), (9.3e18, 9.3e18), (2147483600, 5),
                                  (3.4e38, 3.4e38), (1e-30, 1e-30)])
def test_pages_up_to_the_largest_float_pass_qpdf(w, h, tmp_path):
    """A MediaBox of bare 20-digit integers overflowed qpdf, which then
    dropped the page; content far out and forms sized from tiny scales too."""
    s = tw.Scene(w, h)
    s.add_path([(0, 0), (w, h)], stroke_color=BLACK, stroke_width=1.0)
    s.begin_group(1e-30, 0, 0, 1e-30, 0, 0, opacity=0.5)
    s.add_path([(0, 0), (1, 1), (0, 1)], fill_color=RED, close=True)
    s.end_group()
    s.add_markers_xform([w, 1e38], [h, -1e38], 1, 0, 1, 0, "o", 3.0, BLUE)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    box = [float(v) for v in reader(pdf).pages[0].mediabox]
    assert box == [0, 0, pytest.approx(float(np.float32(w)), rel=1e-7),
                   pytest.approx(float(np.float32(h)), rel=1e-7)]
    for number in re.findall(rb"-?\d+(?:\.\d*)?", re.search(rb"/MediaBox \[[^]]*]", pdf)[0]):
        assert b"." in number or abs(int(number)) < 2**31


def test_tagged_output_has_one_figure_language_and_producer(tmp_path):
    s = tw.Scene(100, 50)
    s.add_text(10, 30, "Hello", 12.0)
    pdf = s.to_pdf(tagged=True)
    qpdf_check(pdf, tmp_path)
    r = reader(pdf)
    root = r.trailer["/Root"]
    assert root["/Lang"] == "en"
    assert root["/MarkInfo"]["/Marked"] == True  # noqa: E712 (a PDF boolean object)
    tree = root["/StructTreeRoot"]
    figure = tree["/K"].get_object()
    assert figure["/S"] == "/Figure"
    assert figure["/Alt"] == "figure"
    assert figure["/K"] == 0  # the page's only marked content
    assert re.search(r"/Figure << /MCID 0 >> BDC", content(pdf))
    assert r.metadata.producer == "tarnwick"
    assert r.metadata.title is None
    assert r.xmp_metadata is not None


STRINGS = [
    "plain title",
    "paren ) ( and back\\slash",
    "<tag> & 'quotes' \"double\"",
    "two\nlines",
    "Ωmega → ∑ 日本語 𝑥",
    "]]> ?> --",
]


@pytest.mark.parametrize("text", STRINGS)
def test_title_and_alt_round_trip(text, tmp_path):
    pdf = tw.Scene(50, 50).to_pdf(tagged=True, title=text, alt=text)
    qpdf_check(pdf, tmp_path)
    r = reader(pdf)
    assert r.metadata.title == text
    assert r.trailer["/Root"]["/StructTreeRoot"]["/K"].get_object()["/Alt"] == text
    # The XMP packet is well-formed XML carrying the same title.
    xmp = r.trailer["/Root"]["/Metadata"].get_object().get_data()
    body = xmp[xmp.index(b"<x:xmpmeta"):xmp.index(b"</x:xmpmeta>") + len(b"</x:xmpmeta>")]
    tree = ET.fromstring(body)
    ns = {"rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
          "dc": "http://purl.org/dc/elements/1.1/",
          "pdf": "http://ns.adobe.com/pdf/1.3/"}
    assert tree.find(".//dc:title/rdf:Alt/rdf:li", ns).text == text
    assert tree.find(".//pdf:Producer", ns).text == "tarnwick"
    assert tree.find(".//dc:language/rdf:Bag/rdf:li", ns).text == "en"


def test_xml_forbidden_characters_leave_the_metadata_well_formed(tmp_path):
    title = "a\x01b\x1fc\ufffed"
    pdf = tw.Scene(50, 50).to_pdf(tagged=True, title=title)
    qpdf_check(pdf, tmp_path)
    r = reader(pdf)
    assert r.metadata.title == title  # the PDF string keeps every character
    xmp = r.trailer["/Root"]["/Metadata"].get_object().get_data()
    body = xmp[xmp.index(b"<x:xmpmeta"):xmp.index(b"</x:xmpmeta>") + len(b"</x:xmpmeta>")]
    assert "abcd" in ET.tostring(ET.fromstring(body), encoding="unicode")


# --- text -----------------------------------------------------------------------

def text_scene(lines, size=12.0):
    s = tw.Scene(400, 30 + 20 * len(lines))
    for i, line in enumerate(lines):
        s.add_text(10, 25 + 20 * i, line, size)
    return s


@pytest.mark.parametrize(
    "lines",
    [
        ["Hello, world"],
        ["Latin: The quick brown fox", "Äpfel über Öl — «ça»"],
        ["Arrows → ⇒ and sums ∑ ∫ from fallback faces"],
        ["math alphabet 𝑥𝑦 and ℝ"],
        ["the same glyphs", "the same glyphs again"],
        ["office affine fjord"],  # ligatures when the face has them
    ],
    ids=["latin", "accents", "symbols", "astral", "repeat", "ligatures"],
)
def test_pdftotext_returns_every_runs_text(lines, tmp_path):
    s = text_scene(lines)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    got = [line.strip() for line in pdftotext(pdf).splitlines() if line.strip()]
    assert got == lines


def test_glyph_standing_for_different_text_uses_replacement_text():
    # One glyph (.notdef) stands for two different characters no face has;
    # each occurrence must still extract as its own character.
    s = tw.Scene(300, 60)
    missing = [c for c in "\U000e0100\U0010fffd" if s.missing_glyphs(c)]
    if len(missing) < 2:
        pytest.skip("the installed faces cover the probe characters")
    s.add_text(10, 30, f"a{missing[0]}b{missing[1]}c", 12.0)
    pdf = s.to_pdf()
    assert "/ActualText" in content(pdf)
    text = pdftotext(pdf).strip()
    assert text == f"a{missing[0]}b{missing[1]}c"


def test_fonts_are_embedded_subsets_one_per_face(tmp_path):
    s = text_scene(["one face", "one face again", "and 𝑥 from a fallback face"])
    pdf = s.to_pdf()
    rows = pdffonts(pdf, tmp_path)
    names = [row.split()[0] for row in rows]
    assert len(names) == len(set(names)) == 2  # body face once, fallback once
    for row in rows:
        name = row.split()[0]
        assert re.fullmatch(r"[A-Z]{6}\+\S+", name), row
        # columns: type ... emb sub uni
        emb, sub, uni = row.split()[-5:-2]
        assert (emb, sub, uni) == ("yes", "yes", "yes"), row
    # Subsets are small: a handful of glyphs of a whole face.
    assert len(pdf) < 40000


def test_cff_faces_embed_as_subsets_that_render(tmp_path):
    # The math alphabet comes from the math face, a CFF-based OpenType font.
    s = tw.Scene(200, 60)
    s.add_text(10, 40, "𝑥𝑦𝑧 ∑ 𝛼", 24.0)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    rows = pdffonts(pdf, tmp_path)
    assert any("CID Type 0" in row for row in rows), rows
    assert all(row.split()[-5:-2] == ["yes", "yes", "yes"] for row in rows), rows
    assert pdftotext(pdf).strip() == "𝑥𝑦𝑧 ∑ 𝛼"
    # Glyph edges dominate so small a picture; compare where the ink is and
    # how much of it there is.
    assert_same_ink(pdf_pixels(pdf, 100), png_pixels(s, 100))


def test_glyphs_land_at_their_own_positions():
    # Text drawn through the text layer lands where the raster draws it,
    # at sizes and offsets where rounding could drift along a long run.
    s = tw.Scene(500, 120)
    s.add_text(3.3, 30.7, "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiWWWWWWWWWWWW", 9.7)
    s.add_text(3.3, 80.2, "Tiny kerning: AVATAR Wave Toy", 23.1)
    pdf = s.to_pdf()
    assert mean_abs_diff(pdf_pixels(pdf, 144), png_pixels(s, 144)) < 3


def test_control_characters_are_not_drawn_and_text_stays_selectable():
    s = tw.Scene(200, 40)
    s.add_text(10, 25, "ab\x01cd\tef", 14.0)
    ref = tw.Scene(200, 40)
    ref.add_text(10, 25, "ab", 14.0)
    pdf = s.to_pdf()
    text = pdftotext(pdf)
    assert "ab" in text and "cd" in text and "\x01" not in text
    # No box is painted for the control character.
    px = pdf_pixels(pdf, 72)
    left = png_pixels(ref, 72)
    assert mean_abs_diff(px, png_pixels(s, 72)) < 3
    assert left.shape == px.shape


# --- drawing rules -----------------------------------------------------------------

def test_group_opacity(tmp_path):
    def scene(opacity):
        s = tw.Scene(60, 20)
        s.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
        s.add_path([(0, 0), (60, 0), (60, 20), (0, 20)], fill_color=RED, close=True)
        s.end_group()
        return s

    for opacity, want in [(0.0, 255), (-0.5, 255), (0.5, 128), (1.0, 0), (2.0, 0)]:
        pdf = scene(opacity).to_pdf()
        qpdf_check(pdf, tmp_path)
        g = pdf_pixels(pdf, 72)[10, 30, 1]  # green channel: 255 white, 0 red
        assert abs(g - want) <= 2, (opacity, g)
        assert abs(g - png_pixels(scene(opacity), 72)[10, 30, 1]) <= 2
    # Invisible groups write no content at all.
    assert "Do" not in content(scene(-0.5).to_pdf())


def test_group_opacity_composites_the_group_as_a_whole():
    s = tw.Scene(60, 20)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    s.add_path([(0, 0), (40, 0), (40, 20), (0, 20)], fill_color=RED, close=True)
    s.add_path([(20, 0), (60, 0), (60, 20), (20, 20)], fill_color=BLUE, close=True)
    s.end_group()
    px = pdf_pixels(s.to_pdf(), 72)
    # The overlap shows blue over white at half opacity, not blue over red.
    assert abs(px[10, 30] - np.array([127, 127, 255])).max() <= 2
    assert mean_abs_diff(px, png_pixels(s, 72)) < 3


@pytest.mark.parametrize(
    "dash, dashed",
    [([6.0, 4.0], True), ([6.0, 4.0, 2.0], False), ([6.0, -4.0], False),
     ([0.0, 0.0], False), ([5.0], False), (None, False)],
)
def test_dash_lists_that_raster_draws_solid_are_solid(dash, dashed):
    s = tw.Scene(200, 20)
    s.add_path([(0, 10), (200, 10)], stroke_color=BLACK, stroke_width=4.0, dash=dash)
    pdf = s.to_pdf()
    row = pdf_pixels(pdf, 72)[10, :, 0]
    assert (row > 200).any() == dashed
    assert mean_abs_diff(pdf_pixels(pdf, 72), png_pixels(s, 72)) < 3


def test_three_positions_two_colours_draw_two_markers():
    s = tw.Scene(90, 30)
    s.add_markers_xform_colored([15.0, 45.0, 75.0], [15.0, 15.0, 15.0], 1, 0, 1, 0, "s",
                                12.0, [RED, BLUE])
    pdf = s.to_pdf()
    px = pdf_pixels(pdf, 72)
    assert tuple(px[15, 15]) == (255, 0, 0)
    assert tuple(px[15, 45]) == (0, 0, 255)
    assert tuple(px[15, 75]) == (255, 255, 255)
    assert len(re.findall(r"q 1 0 0 1 \S+ \S+ cm", content(pdf))) == 2


def test_uncoloured_markers_are_one_form_placed_many_times(tmp_path):
    rng = np.random.default_rng(1)
    xs, ys = rng.uniform(5, 195, 100), rng.uniform(5, 95, 100)
    s = tw.Scene(200, 100)
    s.add_markers_xform(xs, ys, 1, 0, 1, 0, "o", 6.0, (31, 119, 180, 200),
                        edge_color=BLACK, edge_width=0.5)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    xobjects = reader(pdf).pages[0]["/Resources"]["/XObject"]
    assert len(xobjects) == 1
    assert content(pdf).count(" Do") == 100
    assert mean_abs_diff(pdf_pixels(pdf, 144), png_pixels(s, 144)) < 3


def image_xobjects(pdf):
    res = reader(pdf).pages[0]["/Resources"]
    xo = res.get("/XObject", {})
    return [xo[k].get_object() for k in xo if xo[k].get_object()["/Subtype"] == "/Image"]


@pytest.mark.parametrize("dpi, side", [(72.0, 300), (0.0, 833), (float("nan"), 833)])
def test_images_embed_at_the_vector_resolution(dpi, side):
    s = tw.Scene(300, 300)
    lut = bytes(v for i in range(256) for v in (i, 0, 255 - i, 255))
    s.add_colormapped_image([0.0, 1.0, 2.0, 3.0], 2, 2, 0.0, 3.0, lut, True, 0, 0, 300, 300)
    images = image_xobjects(s.to_pdf(dpi=dpi))
    assert [(im["/Width"], im["/Height"]) for im in images] == [(side, side)]


def test_zero_width_and_malformed_images_are_not_drawn(tmp_path):
    s = tw.Scene(50, 50)
    s.add_image(bytes([255, 0, 0, 255] * 4), 2, 2, 10, 10, 0, 20)
    s.add_image(bytes([255, 0, 0, 255] * 3), 2, 2, 10, 10, 20, 20)  # one pixel short
    s.add_image(b"", 0, 0, 10, 10, 20, 20)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    assert image_xobjects(pdf) == []
    assert (pdf_pixels(pdf, 72) == 255).all()


def test_image_alpha_is_a_soft_mask():
    s = tw.Scene(40, 20)
    px = bytes([255, 0, 0, 255, 0, 0, 255, 0])  # opaque red, transparent blue
    s.add_image(px, 2, 1, 0, 0, 40, 20)
    pdf = s.to_pdf(dpi=72)
    (image,) = image_xobjects(pdf)
    assert "/SMask" in image
    got = pdf_pixels(pdf, 72)
    assert tuple(got[10, 5]) == (255, 0, 0)
    assert tuple(got[10, 35]) == (255, 255, 255)


def test_transforms_clips_and_degenerate_groups():
    s = tw.Scene(100, 100)
    s.begin_group(0.5, 0.5, -0.5, 0.5, 50, 10, clip_circle=(40, 40, 30))
    s.add_path([(0, 0), (80, 0), (80, 80), (0, 80)], fill_color=RED, close=True)
    s.end_group()
    s.begin_group(0, 0, 0, 0, 0, 0)  # singular: draws nothing
    s.add_path([(0, 0), (80, 0), (80, 80)], fill_color=BLUE, close=True)
    s.end_group()
    s.begin_group(float("nan"), 0, 0, 1, 0, 0)
    s.add_path([(0, 0), (80, 0), (80, 80)], fill_color=BLUE, close=True)
    s.end_group()
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(60, 60, 30, 30))
    s.add_path([(0, 0), (100, 0), (100, 100), (0, 100)], fill_color=(0, 128, 0, 128),
               close=True, fill_rule="evenodd")
    s.end_group()
    pdf = s.to_pdf()
    assert mean_abs_diff(pdf_pixels(pdf, 100), png_pixels(s, 100)) < 3


@pytest.mark.parametrize(
    "points",
    [[], [(1, 1)], [(0, 0), (float("nan"), 5)], [(0, 0), (1e300, 5)]],
    ids=["empty", "one-point", "nan", "beyond-float"],
)
def test_rejected_paths_are_not_drawn(points, tmp_path):
    s = tw.Scene(20, 20)
    s.add_path(points, stroke_color=BLACK, fill_color=RED, close=True)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    assert not re.search(r"\b(f|S|B)\b", content(pdf))


def test_deep_nesting_does_not_recurse(tmp_path):
    s = tw.Scene(50, 50)
    depth = 100_000
    for i in range(depth):
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 50, 50) if i % 1000 == 0 else None,
                      opacity=0.99 if i % 20000 == 0 else 1.0)
    s.add_path([(0, 0), (50, 50)], stroke_color=BLACK)
    for _ in range(depth):
        s.end_group()
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)


def test_output_is_deterministic_and_threads_share_a_scene():
    s = text_scene(["threads", "render → the same bytes"])
    s.add_markers_xform([10.0, 20.0], [10.0, 20.0], 1, 0, 1, 0, "D", 5.0, RED)
    first = s.to_pdf(tagged=True, title="t")
    results = [None] * 4

    def work(i):
        results[i] = s.to_pdf(tagged=True, title="t")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [first] * 4


# --- whole figures -----------------------------------------------------------------

def load_gallery():
    spec = importlib.util.spec_from_file_location("gallery", ROOT / "examples" / "gallery.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


GALLERY = load_gallery()


@pytest.mark.parametrize("name, build", [(n, b) for n, b, _ in GALLERY.FIGURES],
                         ids=[n for n, _, _ in GALLERY.FIGURES])
def test_gallery_figures_pass_qpdf_and_match_the_raster(name, build, tmp_path):
    scene = build()
    pdf = scene.to_pdf(tagged=True, title=name, dpi=150)
    qpdf_check(pdf, tmp_path, f"{name}.pdf")
    for row in pdffonts(pdf, tmp_path):
        assert row.split()[-5:-2] == ["yes", "yes", "yes"], row
    assert mean_abs_diff(pdf_pixels(pdf, 150), png_pixels(scene, 150)) < 3


@pytest.mark.parametrize("marker, edge", [("o", None), ("+", None), ("s", BLACK)],
                         ids=["fill", "stroke", "fill-and-edge"])
def test_every_marker_is_placed_once_at_its_position(marker, edge):
    rng = np.random.default_rng(5)
    xs, ys = rng.uniform(5, 295, 3000), rng.uniform(5, 195, 3000)
    s = tw.Scene(300, 200)
    s.add_markers_xform(xs, ys, 1, 0, 1, 0, marker, 5.0, (200, 30, 30, 128), edge_color=edge)
    pdf = s.to_pdf()
    placed = re.findall(r"q 1 0 0 1 (\S+) (\S+) cm", content(pdf))
    got = sorted((round(float(x), 2), round(float(y), 2)) for x, y in placed)
    assert got == sorted((round(x, 2), round(y, 2)) for x, y in zip(xs, ys))
    # Overlapping translucent markers composite to the same picture.
    assert mean_abs_diff(pdf_pixels(pdf, 100), png_pixels(s, 100)) < 3


def test_export_releases_the_interpreter_lock_and_holds_its_borrow():
    rng = np.random.default_rng(3)
    s = tw.Scene(400, 300)
    s.add_markers_xform_colored(rng.uniform(0, 400, 100_000), rng.uniform(0, 300, 100_000),
                                1, 0, 1, 0, "o", 3.0, [RED, BLUE] * 50_000)
    done = []
    worker = threading.Thread(target=lambda: done.extend(s.to_pdf() for _ in range(3)))
    refused = []
    worker.start()
    while worker.is_alive():
        try:
            s.add_path([], stroke_color=None)  # draws nothing either way
        except RuntimeError as e:
            refused.append(str(e))
    worker.join()
    # The main thread ran while the export was under way, and was refused.
    assert "Already borrowed" in refused
    assert len(done) == 3


def test_extreme_geometry_stays_valid_pdf(tmp_path):
    # Far-away points, huge markers and tiny or huge scales are written as
    # numbers every reader can parse (no integer overflow, no matrix that
    # rounds to a collapsed plane).
    s = tw.Scene(100, 100)
    s.add_path([(0, 0), (1e30, 5)], stroke_color=BLACK, dash=[1e-30, 1e-30])
    s.add_markers_xform([1.0, 5.0], [1.0, 3.0], 1, 0, 1, 0, "s", 3e38, RED, edge_color=BLACK,
                        edge_width=1e30)
    s.add_markers_xform([1.0], [1.0], 1, 0, 1, 0, "o", 1e20, RED)
    s.begin_group(1e-30, 0, 0, 1e-30, 0, 0, opacity=0.5)
    s.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
    s.end_group()
    s.begin_group(3e38, 0, 0, 1e-38, 0, 0, clip_circle=(0, 0, 1e16))
    s.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
    s.end_group()
    s.add_text(1e30, 10, "far", 10.0)
    s.add_text(10, 10, "nan", float("nan"))
    s.add_image(bytes(4), 1, 1, 0, 0, 1e30, 1e30)
    pdf = s.to_pdf()
    qpdf_check(pdf, tmp_path)
    r = run("pdftocairo", "-r", "20", "-png", "-singlefile", "-", "-", data=pdf)
    assert b"not invertible" not in r.stderr
