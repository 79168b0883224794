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
