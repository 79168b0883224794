"""The API as a caller meets it: which mistakes are catchable and how they are
worded, and the (N, 2) array form of a path's points."""
import io

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw

LUT = tw.colormap_rgba_lut(tw.colormap_table("viridis"), 1.0)
TABLE = tw.colormap_table("viridis")


def malformed_image_scene(rgba, w, h):
    s = tw.Scene(10, 10)
    s.add_image(rgba, w, h, 0, 0, 5, 5)
    return s


# --- the caller's mistakes are ValueErrors, caught by `except Exception` -----

@pytest.mark.parametrize("call, message", [
    (lambda: tw.Scene(10, 10).add_colormapped_image([1.0, 2.0], 2, 2, 0, 1, LUT, True,
                                                    0, 0, 5, 5),
     "value field shorter than width * height"),
    (lambda: tw.Scene(10, 10).add_colormapped_image([1.0] * 4, 2, 2, 0, 1, LUT[:8], True,
                                                    0, 0, 5, 5),
     "lookup table too short for its index"),
    (lambda: tw.map_colors([0.5], LUT[:8], 0.0, 1.0, "linear"),
     "lookup table too short for its index"),
    (lambda: tw.contourf_image([0.0, 0.0, 2.0, 2.0], 2, 2, [0, 1, 2], b"\xff\0\0\xff", 1),
     "contourf_image: band 1 has no colour in band_lut"),
    (lambda: tw.colormap_table_from_stops([], "oklab"),
     "table_from_stops needs at least one stop"),
    (lambda: malformed_image_scene(bytes(12), 2, 2).to_svg(dpi=72),
     "pixel buffer is 12 bytes, expected 100 for 5 x 5"),
    (lambda: malformed_image_scene(b"", 3, 0).to_svg(dpi=72),
     None),
])
def test_user_mistakes_are_value_errors(call, message):
    try:
        call()
    except Exception as e:  # what a server guarding its worker writes
        assert type(e) is ValueError, repr(e)
        if message is not None:
            assert str(e) == message
    else:
        pytest.fail("no error raised")


def test_scene_is_unchanged_after_a_value_error():
    s = tw.Scene(20, 20)
    s.add_path([(0, 0), (20, 20)], stroke_color=(0, 0, 0, 255))
    before = s.to_png(dpi=72)
    with pytest.raises(ValueError):
        s.add_colormapped_image([1.0], 4, 4, 0, 1, LUT, True, 0, 0, 20, 20)
    assert s.to_png(dpi=72) == before
    s.add_path([(0, 20), (20, 0)], stroke_color=(0, 0, 0, 255))  # no borrow left behind


# --- the two messages that used to point elsewhere ------------------------------

FLOATS = "a 1-D sequence or buffer of floats"
LUT_WORDS = "a LUT of 1024 bytes from colormap_rgba_lut"


@pytest.mark.parametrize("call, argument, words", [
    (lambda: tw.data_range(np.zeros((3, 2))), "values", FLOATS),
    (lambda: tw.histogram(np.zeros((4, 4), dtype=np.float32), 4), "values", FLOATS),
    (lambda: tw.paired_range([1.0], [[1.0, 2.0]]), "ys", FLOATS),
    (lambda: tw.Scene(1, 1).add_line_xform(np.ones((2, 2)), [0.0, 1.0], 1, 0, 1, 0,
                                           (0, 0, 0, 255)), "xs", FLOATS),
    (lambda: tw.map_colors([0.5], TABLE, 0.0, 1.0, "linear"), "lut", LUT_WORDS),
    (lambda: tw.Scene(1, 1).add_colormapped_image([0.5], 1, 1, 0, 1, TABLE, True,
                                                  0, 0, 1, 1), "lut", LUT_WORDS),
])
def test_confusing_inputs_name_the_argument_and_what_it_takes(call, argument, words):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value).startswith(f"argument '{argument}': expected {words}")
    assert e.value.__cause__ is not None  # the conversion's own words stay reachable


def test_other_float_and_byte_refusals_keep_their_words():
    with pytest.raises(TypeError, match=r"^argument 'values': must be real number, not str$"):
        tw.data_range([1.0, "x"])
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        tw.data_range("1.0")
    with pytest.raises(TypeError, match="'None' is not an instance of 'Sequence'"):
        tw.map_colors([0.5], None, 0.0, 1.0, "linear")
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        tw.map_colors([0.5], [1.5], 0.0, 1.0, "linear")


# --- (N, 2) float64 arrays as points ----------------------------------------------

def png_of(points, **style):
    s = tw.Scene(60, 40)
    s.add_path(points, **style)
    return s.to_png(dpi=144)


STYLES = [
    dict(stroke_color=(31, 119, 180, 255), stroke_width=1.5),
    dict(fill_color=(200, 30, 30, 128), close=True, stroke_color=(0, 0, 0, 255),
         dash=[3.0, 1.0], cap="round", join="miter", fill_rule="evenodd"),
]


@pytest.mark.parametrize("style", STYLES)
def test_array_points_draw_exactly_the_tuple_path(style):
    rng = np.random.default_rng(7)
    xy = np.column_stack([np.linspace(2, 58, 50), 20 + 15 * np.sin(np.linspace(0, 9, 50))])
    xy[rng.integers(0, 50, 3)] = np.nan  # non-finite points are treated alike too
    tuples = [(float(x), float(y)) for x, y in xy]
    expected = png_of(tuples, **style)
    assert png_of(xy, **style) == expected
    assert png_of(memoryview(xy), **style) == expected
    assert Image.open(io.BytesIO(expected)).size == (120, 80)


def test_empty_and_read_only_arrays():
    line = dict(stroke_color=(0, 0, 0, 255))
    assert png_of(np.empty((0, 2)), **line) == png_of([], **line)
    xy = np.array([[1.0, 1.0], [50.0, 30.0]])
    xy.flags.writeable = False
    assert png_of(xy, **line) == png_of([(1.0, 1.0), (50.0, 30.0)], **line)


@pytest.mark.parametrize("points, words", [
    (np.zeros((4, 3)), "2-D buffer of shape (4, 3) and format 'd'"),
    (np.zeros(8), "1-D buffer of shape (8,) and format 'd'"),
    (np.zeros((4, 2), dtype=np.float32), "format 'f'"),
    (np.zeros((4, 2), dtype=np.int64), "format 'l'"),
    (np.zeros((4, 2), dtype=">f8"), "format '>d'"),
    (np.zeros((8, 2))[::2], "2-D buffer of shape (4, 2)"),        # strided
    (np.zeros((2, 4)).T, "2-D buffer of shape (4, 2)"),           # Fortran order
    (b"\0" * 32, "1-D buffer of shape (32,) and format 'B'"),
])
def test_wrong_arrays_are_type_errors_naming_points(points, words):
    with pytest.raises(TypeError) as e:
        tw.Scene(10, 10).add_path(points)
    message = str(e.value)
    assert message.startswith("argument 'points': expected a sequence of (x, y) tuples or a "
                              "C-contiguous float64 buffer of shape (N, 2), got a ")
    assert words in message


@pytest.mark.parametrize("points, message", [
    ([[0.0, 1.0]], "argument 'points': 'list' object is not an instance of 'tuple'"),
    ([(0.0, 1.0, 2.0)], "argument 'points': expected tuple of length 2, but got tuple of length 3"),
    ("ab", "argument 'points': Can't extract `str` to `Vec`"),
    (iter([(0.0, 1.0)]), "argument 'points': 'list_iterator' object is not an instance of "
                         "'Sequence'"),
])
def test_sequences_of_tuples_keep_their_rules(points, message):
    with pytest.raises(TypeError) as e:
        tw.Scene(10, 10).add_path(points)
    assert str(e.value) == message
    # A numpy object array of tuples exports no buffer: still a sequence of tuples.
    objs = np.empty(2, dtype=object)
    objs[:] = [(0.0, 0.0), (5.0, 5.0)]
    assert png_of(objs, stroke_color=(0, 0, 0, 255)) == png_of(
        [(0.0, 0.0), (5.0, 5.0)], stroke_color=(0, 0, 0, 255))
