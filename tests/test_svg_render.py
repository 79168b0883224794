"""Our SVG documents drawn by an independent renderer (headless Chromium)
against our own PNG of the same scene at the same dpi."""

import io

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from svg_render import CHROMIUM, accessibility_tree, render_svgs

pytestmark = pytest.mark.skipif(CHROMIUM is None, reason="scripts/install-deps installs Chromium")

LUT = bytes(sum(([i, 255 - i, 128, 255] for i in range(256)), []))


def our_pixels(scene, dpi):
    return np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=dpi))).convert("RGB")).astype(float)


def block_means(a, k=8):
    h, w = a.shape[0] // k * k, a.shape[1] // k * k
    return a[:h, :w].reshape(h // k, k, w // k, k, -1).mean(axis=(1, 3))


def text_scene():
    # Combining marks, letters outside the Basic Multilingual Plane (math
    # alphabets from a fallback face) and plain text on one line.
    s = tw.Scene(320, 60)
    s.add_text(10, 40, "e\u0301a\u0308\u0323 x\U0001d465\U0001d7d9\u211d n\u0303o \u2200y", 28.0)
    return s


def shapes_scene():
    s = tw.Scene(300, 200)
    s.add_path([(10, 10), (290, 190)], stroke_color=(200, 0, 0, 255), stroke_width=3,
               dash=[6.0, 3.0])
    s.add_path([(10, 190), (290, 10)], stroke_color=(0, 0, 200, 255), stroke_width=3,
               dash=[6.0, 3.0, 1.0])  # odd: solid in every output
    s.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(150, 100, 80), opacity=0.6)
    s.add_path([(0, 0), (300, 0), (300, 200), (0, 200)], fill_color=(30, 100, 200, 255),
               close=True)
    s.add_colormapped_image(list(np.linspace(0, 1, 100)), 10, 10, 0, 1, LUT, True, 70, 20, 160,
                            160)
    s.end_group()
    s.add_markers_xform_colored([50, 100, 150], [150, 160, 170], 1, 0, 1, 0, "o", 12.0,
                                [(0, 128, 0, 200), (128, 0, 128, 255), (0, 0, 0, 90)],
                                edge_color=(0, 0, 0, 255), edge_width=1.0)
    s.begin_group(0.8, 0.3, -0.3, 0.8, 40, 20)
    s.add_text(0, 20, "Rotated \"quoted\" & <escaped>", 14.0, (0, 90, 0, 160))
    s.end_group()
    return s


@pytest.mark.parametrize("dpi", [72, 144])
def test_scenes_render_alike(dpi):
    scenes = [text_scene(), shapes_scene()]
    shots = render_svgs([s.to_svg(dpi=dpi) for s in scenes], dpi)
    for scene, shot in zip(scenes, shots):
        ours = our_pixels(scene, dpi)
        assert ours.shape == shot.shape
        diff = np.abs(ours - shot)
        assert diff.mean() < 3, diff.mean()
        # Nothing is drawn in the wrong place: 8 x 8 pixel blocks agree.
        assert np.abs(block_means(ours) - block_means(shot.astype(float))).max() < 20


@pytest.mark.parametrize("text", ["x \u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 y",
                                  "\u05e9\u05dc\u05d5\u05dd abc", "abc \u05e9\u05dc\u05d5\u05dd d",
                                  "\u0915\u094d\u0937\u093f z",
                                  "H\x85\x9f\x7fH\x01\tH\nH\rH"])  # controls draw nothing
def test_scripts_render_alike(text):
    s = tw.Scene(300, 60)
    if s.missing_glyphs(text):
        pytest.skip("no installed face draws this script")
    s.add_text(10, 40, text, 24.0)
    (shot,) = render_svgs([s.to_svg(dpi=144)], 144)
    ours = our_pixels(s, 144)
    assert np.abs(ours - shot).mean() < 3
    # Joined letters keep their forms: an isolated form would differ in place.
    assert np.abs(block_means(ours) - block_means(shot.astype(float))).max() < 20


@pytest.fixture(scope="module")
def gallery_pictures():
    """Every gallery figure: our PNG and Chromium's picture of our SVG, at
    one dpi. At 144 dpi the thinnest gallery lines are over a pixel wide:
    below that the two renderers treat hairlines differently (Chromium
    darkens where a dense translucent line crosses itself)."""
    import importlib.util
    from pathlib import Path
    path = Path(__file__).resolve().parent.parent / "examples" / "gallery.py"
    spec = importlib.util.spec_from_file_location("tarnwick_gallery", path)
    gallery = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gallery)
    dpi = 144
    scenes = {name: build() for name, build, _ in gallery.FIGURES}
    docs = [s.to_svg(dpi=dpi) for s in scenes.values()]
    docs += [s.to_svg(dpi=dpi, subset_fonts=True) for s in scenes.values()]
    shots = render_svgs(docs, dpi)
    n = len(scenes)
    return {name: (our_pixels(s, dpi), shot, subset_shot)
            for (name, s), shot, subset_shot in zip(scenes.items(), shots[:n], shots[n:])}


def gallery_names():
    import ast
    from pathlib import Path
    source = (Path(__file__).resolve().parent.parent / "examples" / "gallery.py").read_text()
    for node in ast.parse(source).body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "FIGURES":
            return [item.elts[0].value for item in node.value.elts]
    return []


@pytest.mark.parametrize("name", gallery_names())
def test_gallery_figure_renders_alike(gallery_pictures, name):
    ours, shot, _ = gallery_pictures[name]
    assert ours.shape == shot.shape
    # Text included: the fonts travel inside the document.
    assert np.abs(ours - shot).mean() < 3


@pytest.mark.parametrize("title,alt", [
    ('Sales & <costs> "2024"', "Two lines; costs ]]> sales after March"),
    ("lone \ud800 surrogate\x01", None),
    (None, "only a description names it"),
    (None, None),
])
def test_accessible_name_in_chromium(title, alt):
    """The accessibility tree Chromium builds for the document (read over
    the DevTools protocol) names the picture with the title, else the alt
    text, and describes it with the alt text."""
    s = tw.Scene(100, 50)
    s.add_text(10, 20, "x", 12.0)
    images = [n for n in accessibility_tree(s.to_svg(title=title, alt=alt)) if n[0] == "image"]
    clean = {"lone \ud800 surrogate\x01": "lone \ufffd surrogate"}
    name = clean.get(title, title) if title is not None else alt
    if name is None:  # a plain document: an unnamed picture
        assert not images
        return
    assert images and images[0][1] == name
    if title is not None and alt is not None:
        assert images[0][2] == alt


@pytest.mark.parametrize("name", gallery_names())
def test_gallery_subset_renders_like_the_whole_fonts(gallery_pictures, name):
    _, whole, subset = gallery_pictures[name]
    assert np.abs(whole.astype(float) - subset).mean() < 0.5


# --- subset fonts --------------------------------------------------------------

# Latin with ligatures and composed marks, Arabic, Hebrew, stacked marks,
# letters outside the Basic Multilingual Plane, fallback symbols, math.
SUBSET_TEXTS = ["office fluffy \u0131\u0307 \u00c5ngstr\u00f6m fi fl ffi",
                "x \u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0644\u0627 y",
                "\u05e9\u05dc\u05d5\u05dd abc \u05d1\u05bc\u05b8",
                "e\u0301 a\u0308\u0323 n\u0303 q\u0307\u0323",
                "\U0001d465\U0001d7d9 \U0001d49c\U0001d4b3 \U0001d538",
                "\u2200x \u2203y \u222b \u2248 \u21d2 \u221e \u2a01"]


def subset_text_scene():
    s = tw.Scene(460, 36 * len(SUBSET_TEXTS) + 70)
    for i, text in enumerate(SUBSET_TEXTS):
        s.add_text(10, 34 + 36 * i, text, 22.0)
    s.add_math(10, 36 * len(SUBSET_TEXTS) + 40,
               r"$\left(\sum_{k=1}^{n} \frac{x_k^2}{\sqrt{\alpha}}\right) \int_0^\infty e^{-t}\,dt$",
               20.0)
    return s


def test_subset_text_renders_like_the_whole_fonts():
    s = subset_text_scene()
    whole, sub = render_svgs([s.to_svg(), s.to_svg(subset_fonts=True)], 144)
    assert whole.shape == sub.shape
    assert np.abs(whole.astype(float) - sub).mean() < 0.5
    # And the text is drawn at all (not an empty picture on both sides).
    assert (whole < 128).any()
