import math

import numpy as np
import pytest

import _tarnwick_core as tw

LUT = bytes(v for i in range(256) for v in (i, 255 - i, i // 2, 255))


def test_signatures():
    assert tw.Scene.add_image.__text_signature__ == (
        "($self, rgba, width, height, x, y, w, h, flip_x=False, flip_y=False)"
    )
    assert tw.Scene.add_colormapped_image.__text_signature__ == (
        "($self, values, width, height, vmin, vmax, lut, origin_upper, x, y, w, h, "
        'norm="linear", flip_x=False)'
    )


def test_accepted_argument_forms():
    s = tw.Scene(10, 10)
    assert s.add_image(b"\x01\x02\x03\x04", 1, 1, 0, 0, 1, 1) is None
    s.add_image(bytearray(4), 1, 1, 0, 0, 1, 1, flip_x=True, flip_y=np.bool_(True))
    s.add_image([1, 2, 3, 4], 1, 1, 0.0, 0.0, -1.0, 1.0)
    # Malformed buffers are stored as given, not refused.
    s.add_image(b"\x00" * 7, 2, 1, 0, 0, 1, 1, flip_x=True)
    s.add_colormapped_image(np.arange(6.0), 3, 2, 0.0, 5.0, LUT, True, 0, 0, 3, 2)
    s.add_colormapped_image([0, 1, math.nan, math.inf], 2, 2, 0, 1, list(LUT), False, 0, 0, 1, 1,
                            norm="log", flip_x=True)
    # Surplus values and LUT bytes are ignored.
    s.add_colormapped_image(np.zeros(10), 2, 2, 0, 1, LUT + b"xx", True, 0, 0, 1, 1)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.add_image("abcd", 1, 1, 0, 0, 1, 1), "argument 'rgba'"),
        (lambda s: s.add_image([256, 0, 0, 0], 1, 1, 0, 0, 1, 1), None),
        (lambda s: s.add_image(b"", -1, 1, 0, 0, 1, 1), None),
        (lambda s: s.add_image(b"", 1.0, 1, 0, 0, 1, 1), "argument 'width'"),
        (lambda s: s.add_image(b"", 1, 1, 0, 0, 1, 1, flip_x=1), "argument 'flip_x'"),
        (lambda s: s.add_colormapped_image([0.0], 1, 1, 0, 1, LUT, 1, 0, 0, 1, 1),
         "argument 'origin_upper'"),
        (lambda s: s.add_colormapped_image([0.0], 1, 1, 0, 1, LUT, True, 0, 0, 1, 1, norm=3),
         "argument 'norm'"),
        (lambda s: s.add_colormapped_image(["a"], 1, 1, 0, 1, LUT, True, 0, 0, 1, 1),
         "argument 'values'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises((TypeError, OverflowError)) as e:
        call(tw.Scene(10, 10))
    if message:
        assert message in str(e.value)


def test_short_values_or_lut_are_value_errors():
    s = tw.Scene(10, 10)
    for args, message in [
        # fewer values than pixels
        (([0.0, 1.0, 2.0], 2, 2, 0.0, 1.0, LUT), "value field shorter than width * height"),
        # index 255 beyond a 2-entry table
        (([0.0, 1.0], 2, 1, 0.0, 1.0, LUT[:8]), "lookup table too short for its index"),
    ]:
        with pytest.raises(ValueError) as e:
            s.add_colormapped_image(*args, True, 0, 0, 1, 1)
        assert str(e.value) == message
    # A short table is fine while no index beyond it is used.
    s.add_colormapped_image([0.0, 0.0], 2, 1, 0.0, 1.0, LUT[:4], True, 0, 0, 1, 1)


def box_matrix(src, dst):
    """Exact-area box weights, rows summing to 1."""
    m = np.zeros((dst, src))
    scale = src / dst
    for e in range(dst):
        a, b = e * scale, (e + 1) * scale
        for k in range(int(a), min(src, int(np.ceil(b)) + 1)):
            m[e, k] = max(0.0, min(b, k + 1) - max(a, k))
    return m / m.sum(axis=1, keepdims=True)


@pytest.mark.parametrize("size", [(75, 50), (15, 20), (1, 1), (150, 200), (123, 77), (40, 300),
                                  (451, 31), (1000, 1000)])
def test_box_resampling_of_opaque_pixels(size):
    """Against an exact area average in float64, and against Pillow's box
    filter where the factor is whole (Pillow samples its box at pixel centres,
    which is the same only then)."""
    probe = pytest.importorskip("_tarnwick_probe", reason="built only with the C++ tests")
    Image = pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(5)
    src = rng.integers(0, 256, (200, 150, 4), dtype=np.uint8)
    src[..., 3] = 255
    w, h = size
    ours = np.frombuffer(probe.resample(src.tobytes(), 150, 200, w, h), np.uint8)
    ours = ours.reshape(h, w, 4).astype(float)
    my, mx = box_matrix(200, h), box_matrix(150, w)
    exact = np.stack([my @ src[..., c].astype(float) @ mx.T for c in range(4)], axis=-1)
    assert np.abs(ours - exact).max() <= 0.5 + 1e-3
    if 150 % w == 0 and 200 % h == 0:
        im = Image.frombytes("RGBA", (150, 200), src.tobytes())
        ref = np.asarray(im.resize((w, h), Image.BOX)).astype(float)
        assert np.abs(ours - ref).max() <= 1


# ---- Images in PNG output, decoded with Pillow -------------------------------

needs_png = pytest.mark.skipif(not hasattr(tw.Scene, "to_png"), reason="to_png not built yet")


def decode(png):
    import io

    from PIL import Image

    im = Image.open(io.BytesIO(png))
    assert im.mode in ("RGBA", "RGB")
    return np.asarray(im.convert("RGBA")).astype(int)


def cells(w, h, seed=0):
    rng = np.random.default_rng(seed)
    px = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
    px[..., 3] = 255
    return px


@needs_png
def test_heatmap_cells_have_hard_edges():
    """10 x 10 cells over 1000 x 1000 px: each cell is a flat square of its
    own colour, with no blended pixel between cells."""
    src = cells(10, 10)
    s = tw.Scene(1000, 1000)
    s.add_image(src.tobytes(), 10, 10, 0, 0, 1000, 1000)
    out = decode(s.to_png(dpi=72.0))
    assert out.shape == (1000, 1000, 4)
    expected = np.repeat(np.repeat(src.astype(int), 100, axis=0), 100, axis=1)
    assert np.array_equal(out, expected)


@needs_png
def test_one_byte_short_draws_nothing_while_the_rest_renders():
    s = tw.Scene(40, 20)
    s.add_path([(0, 0), (40, 0), (40, 20), (0, 20)], fill_color=(0, 0, 255, 255), close=True)
    s.add_image(b"\xff\x00\x00\xff" * 99 + b"\xff\x00\x00", 10, 10, 0, 0, 20, 20)
    s.add_image(b"\x00\xff\x00\xff" * 100, 10, 10, 20, 0, 20, 20)
    out = decode(s.to_png(dpi=72.0))
    assert (out[:, :20] == [0, 0, 255, 255]).all()  # the short image left no trace
    assert (out[:, 20:] == [0, 255, 0, 255]).all()


@needs_png
@pytest.mark.parametrize(
    "flip_x, flip_y, w, h, expected",
    [
        (False, False, 20, 10, [[1, 2]]),
        (True, False, 20, 10, [[2, 1]]),
        (False, False, -20, 10, [[1, 2]]),  # a negative extent never mirrors
        (False, True, 20, 10, [[1, 2]]),
        (True, True, 20, -10, [[2, 1]]),
    ],
)
def test_flips_and_negative_extents(flip_x, flip_y, w, h, expected):
    colours = {1: [255, 0, 0, 255], 2: [0, 0, 255, 255]}
    s = tw.Scene(20, 10)
    x = 20 if w < 0 else 0
    y = 10 if h < 0 else 0
    s.add_image(bytes(colours[1] + colours[2]), 2, 1, x, y, w, h, flip_x=flip_x, flip_y=flip_y)
    out = decode(s.to_png(dpi=72.0))
    for col, key in enumerate(expected[0]):
        assert (out[:, col * 10:(col + 1) * 10] == colours[key]).all()


@needs_png
def test_colormapped_orientation_and_unusable_values():
    values = np.array([[0.0, 1.0], [np.nan, 0.5]])  # row 0 first
    lut = bytearray(LUT)
    for origin_upper, flip_x, top, bottom in [
        (True, False, [0.0, 1.0], [None, 0.5]),
        (False, False, [None, 0.5], [0.0, 1.0]),
        (True, True, [1.0, 0.0], [0.5, None]),
    ]:
        s = tw.Scene(20, 20)
        s.add_colormapped_image(values.ravel(), 2, 2, 0.0, 1.0, lut, origin_upper, 0, 0, 20, 20,
                                flip_x=flip_x)
        out = decode(s.to_png(dpi=72.0, transparent=True))
        for row, want in [(0, top), (1, bottom)]:
            for col, u in enumerate(want):
                block = out[row * 10:(row + 1) * 10, col * 10:(col + 1) * 10]
                if u is None:
                    assert (block[..., 3] == 0).all()
                else:
                    i = int(np.floor(u * 255 + 0.5))
                    assert (block == list(LUT[4 * i:4 * i + 4])).all(), (origin_upper, flip_x, u)


@needs_png
def test_log_norm_zero_and_inf_are_transparent():
    s = tw.Scene(30, 10)
    s.add_colormapped_image([0.0, 10.0, np.inf], 3, 1, 1.0, 100.0, LUT, True, 0, 0, 30, 10,
                            norm="log")
    out = decode(s.to_png(dpi=72.0, transparent=True))
    assert (out[:, :10, 3] == 0).all()
    assert (out[:, 10:20] == list(LUT[4 * 128:4 * 128 + 4])).all()
    assert (out[:, 20:, 3] == 0).all()


@needs_png
def test_downsampled_colormap_shows_only_lut_colours():
    """A two-colour LUT: after value-space downsampling every fully covered
    pixel is one of the two colours, never a blend."""
    lut = bytes([20, 200, 40, 255] * 128 + [250, 10, 30, 255] * 128)
    rng = np.random.default_rng(2)
    values = rng.random((600, 500))
    values[rng.random(values.shape) < 0.01] = np.nan
    s = tw.Scene(100, 80)
    s.add_colormapped_image(values.ravel(), 500, 600, 0.0, 1.0, lut, True, 0, 0, 100, 80)
    out = decode(s.to_png(dpi=72.0, transparent=True))
    solid = out[out[..., 3] == 255][:, :3]
    assert len(solid) > 0.5 * 100 * 80  # the rest fade in alpha where a NaN falls
    colours = {tuple(c) for c in solid}
    assert colours <= {(20, 200, 40), (250, 10, 30)}


@needs_png
def test_downsampled_rgba_is_the_area_average():
    src = cells(400, 300, seed=3)
    s = tw.Scene(100, 75)
    s.add_image(src.tobytes(), 400, 300, 0, 0, 100, 75)
    out = decode(s.to_png(dpi=72.0))
    expected = src.astype(float).reshape(75, 4, 100, 4, 4).mean(axis=(1, 3))
    assert np.abs(out - expected).max() <= 1


@needs_png
def test_banded_render_of_images_matches_small_tiles():
    """A large picture (rendered in bands) shows the same image pixels as the
    same content rendered on its own."""
    src = cells(64, 48, seed=4)
    big = tw.Scene(1200, 900)
    # A tall many-point line far from the images pushes the work estimate
    # over the banding threshold.
    big.add_path([(2, 900 * (i % 2)) for i in range(2000)], stroke_color=(0, 0, 0, 255))
    for k in range(6):
        big.add_image(src.tobytes(), 64, 48, 10 + 190 * k, 10 + 140 * k, 180.5, 130.25)
    out = decode(big.to_png(dpi=144.0))
    small = tw.Scene(1200, 900)
    small.add_image(src.tobytes(), 64, 48, 10 + 190 * 5, 10 + 140 * 5, 180.5, 130.25)
    ref = decode(small.to_png(dpi=144.0))
    y0, x0 = 2 * (10 + 140 * 5), 2 * (10 + 190 * 5)
    assert np.array_equal(out[y0:y0 + 260, x0:x0 + 361], ref[y0:y0 + 260, x0:x0 + 361])


@needs_png
def test_declared_size_beyond_64_bit_byte_count_draws_nothing():
    """2^31 x 2^31 pixels make 2^64 bytes, which wraps to 0 in 64-bit
    arithmetic; the empty buffer must still count as malformed."""
    s = tw.Scene(10, 10)
    s.add_image(b"", 2**31, 2**31, 0, 0, 10, 10, flip_x=True)
    s.add_image(b"\x01\x02\x03\x04", 2**32 - 1, 2**32 - 1, 0, 0, 10, 10, flip_y=True)
    out = decode(s.to_png(dpi=72.0))
    assert (out == 255).all()


def test_colormapped_field_reads_every_array_form_alike():
    """A contiguous float64 field is read in place; strided views, other
    dtypes and lists are converted: all draw alike."""
    rng = np.random.default_rng(4)
    field = rng.normal(size=(30, 40)).astype(np.float32).astype(np.float64)
    wide = np.zeros((30, 80))
    wide[:, ::2] = field
    forms = [
        wide.ravel()[::2],  # a strided view
        field.ravel().astype(np.float32),
        field.ravel().tolist(),
        memoryview(np.ascontiguousarray(field.ravel())),
    ]

    def draw(values):
        s = tw.Scene(40, 30)
        s.add_colormapped_image(values, 40, 30, -2.0, 2.0, LUT, True, 0, 0, 40, 30)
        return s.to_png(dpi=72.0)

    want = draw(np.ascontiguousarray(field.ravel()))
    for i, values in enumerate(forms):
        assert draw(values) == want, i
