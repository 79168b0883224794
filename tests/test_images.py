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


def test_short_values_or_lut_panics():
    s = tw.Scene(10, 10)
    for args in [
        ([0.0, 1.0, 2.0], 2, 2, 0.0, 1.0, LUT),  # fewer values than pixels
        ([0.0, 1.0], 2, 1, 0.0, 1.0, LUT[:8]),   # index 255 beyond a 2-entry table
    ]:
        with pytest.raises(BaseException) as e:
            s.add_colormapped_image(*args, True, 0, 0, 1, 1)
        assert not isinstance(e.value, Exception)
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
