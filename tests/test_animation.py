"""Animated GIF and APNG export, decoded with Pillow and read chunk by chunk."""

import io
import math
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw
from borrow_race import builders_during

RED = (214, 39, 40, 255)
BLUE = (31, 119, 180, 255)


def wave_scene(k, w=100.0, h=50.0):
    """A frame of a travelling wave with a marker: anti-aliased, > 256 colours."""
    s = tw.Scene(w, h)
    x = np.linspace(0, w, 200)
    s.add_line_xform(x, np.sin(x / 8 + k) * h / 3 + h / 2, 1, 0, 1, 0, BLUE, 1.5)
    s.add_markers_xform([w * k / 7 % w], [h / 2], 1, 0, 1, 0, "o", 8.0, RED)
    return s


def flat_scene(colours, w=100.0, h=50.0):
    """Axis-aligned rectangles in the given colours: exactly those colours plus white."""
    s = tw.Scene(w, h)
    for i, c in enumerate(colours):
        x0 = i * w / len(colours)
        s.add_path([(x0, 0), (x0 + w / len(colours), 0), (x0 + w / len(colours), h / 2),
                    (x0, h / 2)], fill_color=c, close=True)
    return s


def png_rgba(png):
    return np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))


def chunks(data):
    """(type, payload) of every chunk of a PNG file."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, out = 8, []
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8].decode()
        payload = data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        assert crc == zlib.crc32(data[pos + 4:pos + 8 + n])
        out.append((kind, payload))
        pos += 12 + n
    return out


def gif_frames(data):
    im = Image.open(io.BytesIO(data))
    frames = []
    for i in range(im.n_frames):
        im.seek(i)
        frames.append((im.info.get("duration"), im.convert("RGB")))
    return im, frames


# --- GIF ---------------------------------------------------------------------------

@pytest.mark.parametrize("n,infinite", [(1, True), (1, False), (3, True), (3, False)])
def test_gif_frames_and_loop(n, infinite):
    data = tw.scenes_to_gif([wave_scene(k) for k in range(n)], 2.0, 4, infinite)
    assert data[:6] == b"GIF89a" and data[-1:] == b";"
    im, frames = gif_frames(data)
    assert im.n_frames == n and im.size == (200, 100)
    assert [d for d, _ in frames] == [40] * n
    assert (b"NETSCAPE2.0" in data) == infinite
    assert ("loop" in im.info) == infinite
    if infinite:
        assert im.info["loop"] == 0


@pytest.mark.parametrize("delay", [0, 1, 65535])
def test_gif_delays_are_written_as_given(delay):
    data = tw.scenes_to_gif([flat_scene([RED])] * 2, 1.0, delay, False)
    # Graphic control extensions: 21 F9 04 flags delay(le16) transparent 00.
    gces = [i for i in range(len(data) - 8) if data[i:i + 3] == b"\x21\xf9\x04"]
    assert len(gces) == 2
    for i in gces:
        flags, d, _ = struct.unpack("<BHB", data[i + 3:i + 7])
        assert d == delay
        assert flags == 1 << 2  # disposal "keep", no user input, no transparency


@pytest.mark.parametrize("scale,size", [(2.0, (200, 100)), (0.5, (50, 25)), (0.0, (1, 1)),
                                        (math.nan, (1, 1)), (-3.0, (1, 1))])
def test_gif_frame_size_follows_the_scale(scale, size):
    im = Image.open(io.BytesIO(tw.scenes_to_gif([wave_scene(0)], scale, 1)))
    assert im.size == size


def test_gif_few_colours_round_trip_exactly():
    colours = [(i * 25, 255 - i * 20, (i * 97) % 256, 255) for i in range(9)]
    scenes = [flat_scene(colours, 90.0), flat_scene(colours[::-1], 90.0)]
    im, frames = gif_frames(tw.scenes_to_gif(scenes, 1.0, 10))
    for scene, (_, frame) in zip(scenes, frames):
        expected = png_rgba(scene.to_png(dpi=72))[..., :3]
        assert np.array_equal(np.asarray(frame), expected)
        assert len(frame.getcolors()) == 10  # nine fills and the white page
    # The local palette is the ten colours sorted, padded to a power of two.
    im.seek(0)
    palette = im.palette.tobytes() if im.palette else b""
    triples = [tuple(palette[i:i + 3]) for i in range(0, 30, 3)]
    assert triples == sorted({tuple(c[:3]) for c in colours} | {(255, 255, 255)})


def test_gif_many_colours_get_a_quantised_palette():
    s = tw.Scene(64, 64)
    ramp = np.arange(64 * 64 * 4, dtype=np.uint32)
    rgba = np.stack([ramp % 256, (ramp // 7) % 256, (ramp // 61) % 256, np.full_like(ramp, 255)],
                    axis=-1).astype(np.uint8)[: 64 * 64].tobytes()
    s.add_image(rgba, 64, 64, 0, 0, 64, 64)
    expected = png_rgba(s.to_png(dpi=72))[..., :3].astype(int)
    assert len(np.unique(expected.reshape(-1, 3), axis=0)) > 256
    im, [(_, frame)] = gif_frames(tw.scenes_to_gif([s], 1.0, 1))
    got = np.asarray(frame).astype(int)
    assert len(frame.getcolors(1 << 24)) <= 256
    assert len(im.palette.tobytes()) == 256 * 3
    # A fair approximation: the palette follows the picture.
    assert np.abs(got - expected).mean() < 12


def test_gif_of_a_smooth_plot_stays_close_to_the_render():
    s = wave_scene(1.3, 200, 120)
    expected = png_rgba(s.to_png(dpi=144))[..., :3].astype(int)
    _, [(_, frame)] = gif_frames(tw.scenes_to_gif([s], 2.0, 1))
    diff = np.abs(np.asarray(frame).astype(int) - expected)
    assert diff.mean() < 2 and np.percentile(diff, 99) < 40


def test_gif_keeps_a_small_patch_of_a_rare_colour():
    # A blue gradient band over most of a white page and one small red
    # marker: the sample the palette is trained on hardly sees the red.
    s = tw.Scene(320, 240)
    x = np.linspace(0, 320, 400)
    for k in range(12):
        s.add_line_xform(x, np.sin(x / 30 + k / 4) * 60 + 120, 1, 0, 1, 0,
                         (20 * k, 80 + 10 * k, 255 - 8 * k, 255), 3.0)
    s.add_markers_xform([250.0], [40.0], 1, 0, 1, 0, "o", 6.0, RED)
    _, [(_, frame)] = gif_frames(tw.scenes_to_gif([s], 2.0, 1))
    centre = np.asarray(frame)[80, 500].astype(int)
    assert np.abs(centre - RED[:3]).sum() < 30, centre


@pytest.mark.parametrize("fn,args", [
    (tw.scenes_to_gif, (1.0, 1)),
    (tw.scenes_to_apng, (72.0, 1, 10)),
])
def test_empty_list_and_wrong_items(fn, args):
    with pytest.raises(ValueError, match="^animation needs at least one frame$"):
        fn([], *args)
    with pytest.raises(TypeError, match="^argument 'scenes': 'int' object is not an instance "
                                        "of 'Scene'"):
        fn([tw.Scene(10, 10), 3], *args)
    with pytest.raises(TypeError, match="^argument 'scenes': Can't extract `str` to `Vec`"):
        fn("scenes", *args)
    with pytest.raises(TypeError, match="^argument 'scenes'"):
        fn(iter([tw.Scene(10, 10)]), *args)
    with pytest.raises(TypeError, match="^argument 'infinite'"):
        fn([tw.Scene(10, 10)], *args, 1)


@pytest.mark.parametrize("kw,error", [(dict(delay_cs=65536), OverflowError),
                                      (dict(delay_cs=-1), OverflowError),
                                      (dict(delay_cs=1.0), TypeError),
                                      (dict(scale="2"), TypeError)])
def test_gif_argument_kinds(kw, error):
    args = dict(scenes=[tw.Scene(10, 10)], scale=1.0, delay_cs=1)
    args.update(kw)
    with pytest.raises(error):
        tw.scenes_to_gif(**args)


def test_gif_frames_of_different_sizes():
    with pytest.raises(ValueError) as info:
        tw.scenes_to_gif([tw.Scene(100, 50), tw.Scene(100, 50), tw.Scene(100, 51)], 2.0, 1)
    assert str(info.value) == "every animation frame must be 200 x 100 px, got 200 x 102"


def test_gif_size_limit():
    with pytest.raises(ValueError) as info:
        tw.scenes_to_gif([tw.Scene(70000, 1)], 1.0, 1)
    assert str(info.value) == (
        "a GIF frame can be at most 65535 x 65535 px; this animation is 70000 x 1. Reduce the "
        "figure size or the dpi, or save an APNG (`.png`), which has no such limit.")


@pytest.mark.parametrize("fn,args", [(tw.scenes_to_gif, (10.0, 1)),
                                     (tw.scenes_to_apng, (720.0, 1, 10))])
def test_render_failures_are_value_errors(fn, args):
    big = tw.Scene(5000, 5000)
    with pytest.raises(ValueError, match="^raster would be 50000 x 50000 px"):
        fn([tw.Scene(10, 10), big], *args)


# --- APNG --------------------------------------------------------------------------

def apng_sequence(data):
    out = []
    for kind, payload in chunks(data):
        if kind in ("fcTL", "fdAT"):
            out.append((kind, struct.unpack(">I", payload[:4])[0]))
        elif kind in ("IDAT", "acTL"):
            out.append((kind, None))
    return out


@pytest.mark.parametrize("n,infinite", [(1, True), (3, True), (3, False)])
def test_apng_chunks(n, infinite):
    data = tw.scenes_to_apng([wave_scene(k) for k in range(n)], 72.0, 1, 25, infinite)
    cs = chunks(data)
    assert [k for k, _ in cs][:3] == ["IHDR", "pHYs", "acTL"] and cs[-1] == ("IEND", b"")
    actl = dict(cs)["acTL"]
    assert struct.unpack(">II", actl) == (n, 0 if infinite else 1)
    expected = [("acTL", None), ("fcTL", 0), ("IDAT", None)]
    for k in range(1, n):
        expected += [("fcTL", 2 * k - 1), ("fdAT", 2 * k)]
    assert apng_sequence(data) == expected
    for kind, payload in cs:
        if kind == "fcTL":
            seq, w, h, x, y, num, den, dispose, blend = struct.unpack(">IIIIIHHBB", payload)
            assert (w, h, x, y, num, den, dispose, blend) == (100, 50, 0, 0, 1, 25, 0, 0)


def test_apng_frames_are_the_png_pixels_and_the_same_streams():
    scenes = [wave_scene(k, 160, 90) for k in range(4)]
    data = tw.scenes_to_apng(scenes, 144.0, 1, 10)
    im = Image.open(io.BytesIO(data))
    assert im.n_frames == 4 and im.info["loop"] == 0
    streams = [p for k, p in chunks(data) if k == "IDAT"]
    streams += [p[4:] for k, p in chunks(data) if k == "fdAT"]
    for i, s in enumerate(scenes):
        png = s.to_png(dpi=144.0)
        im.seek(i)
        assert im.info["duration"] == 100
        assert np.array_equal(np.asarray(im.convert("RGBA")), png_rgba(png))
        # Each frame is compressed exactly as to_png compresses it alone.
        assert streams[i] == b"".join(p for k, p in chunks(png) if k == "IDAT")


@pytest.mark.parametrize("dpi,ppm,size", [(0.0, 2835, (100, 50)), (-5.0, 2835, (100, 50)),
                                          (math.nan, 2835, (100, 50)),
                                          (math.inf, 2835, (100, 50)),
                                          (144.0, 5669, (200, 100))])
def test_apng_dpi(dpi, ppm, size):
    data = tw.scenes_to_apng([wave_scene(0)], dpi, 1, 1)
    phys = dict(chunks(data))["pHYs"]
    assert struct.unpack(">IIB", phys) == (ppm, ppm, 1)
    assert Image.open(io.BytesIO(data)).size == size


def test_apng_frames_of_different_sizes():
    with pytest.raises(ValueError) as info:
        tw.scenes_to_apng([tw.Scene(200, 100), tw.Scene(200, 101)], 72.0, 1, 1)
    assert str(info.value) == "every animation frame must be 200 x 100 px, got 200 x 101 at frame 1"


# --- shared ------------------------------------------------------------------------

@pytest.mark.parametrize("export", ["gif", "apng"])
def test_a_scene_being_animated_refuses_changes(export):
    s = tw.Scene(400, 300)
    x = np.linspace(0, 400, 20_000)
    for k in range(6):
        s.add_line_xform(x, np.sin(x / 3 + k) * 100 + 150, 1, 0, 1, 0, BLUE, 0.7, simplify=False)
    frames = [s] * 12

    def animate():
        return (tw.scenes_to_gif(frames, 2.0, 1) if export == "gif"
                else tw.scenes_to_apng(frames, 144.0, 1, 10))

    outcome, refused = builders_during(s, animate)
    if "error" in outcome:  # our own add_path won the race: the export refused
        assert str(outcome["error"]) == "Already mutably borrowed"
    else:
        assert refused == "Already borrowed"
    # Reading stays possible while nobody writes.
    assert tw.scenes_to_gif([s, s], 0.1, 1)[:6] == b"GIF89a"


def test_scenes_are_unchanged_and_reusable():
    scenes = [wave_scene(k) for k in range(3)]
    before = [s.to_png(dpi=72) for s in scenes]
    a = tw.scenes_to_apng(scenes, 72.0, 1, 10)
    g = tw.scenes_to_gif(scenes, 1.0, 10)
    assert [s.to_png(dpi=72) for s in scenes] == before
    assert tw.scenes_to_apng(scenes, 72.0, 1, 10) == a
    assert tw.scenes_to_gif(scenes, 1.0, 10) == g


def test_long_animations_hold_few_raw_frames():
    # 48 frames of 1000 x 1000 px would take 192 MB as raw frames; the
    # compressed or indexed output is far smaller.
    code = textwrap.dedent("""
        import resource, sys
        import _tarnwick_core as tw
        scenes = []
        for k in range(48):
            s = tw.Scene(500, 500)
            s.add_path([(10 + 5 * k, 10), (490, 490 - 5 * k)], stroke_color=(0, 0, 255, 255))
            scenes.append(s)
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        if sys.argv[1] == "apng":
            out = tw.scenes_to_apng(scenes, 144.0, 1, 10)
        else:
            out = tw.scenes_to_gif(scenes, 2.0, 1)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print((peak - base) // 1024)
    """)
    for kind in ("apng", "gif"):
        proc = subprocess.run([sys.executable, "-c", code, kind], capture_output=True, text=True,
                              check=True)
        grown_mb = int(proc.stdout)
        # A few raw frames in flight (4 MB each) plus the output, not all 48.
        assert grown_mb < 110, (kind, grown_mb)
