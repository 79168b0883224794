"""Line, band and marker builders that take raw data arrays."""
import numpy as np
import pytest

import _tarnwick_core as tw

RED = (255, 0, 0, 255)


def scene():
    return tw.Scene(100, 80)


def test_builders_accept_arrays_lists_and_views():
    s = scene()
    xs = np.linspace(0.0, 1.0, 50)
    for data in (xs, list(xs), memoryview(xs), xs.astype(np.float32), xs[::2], np.arange(5)):
        assert s.add_line_xform(data, data, 10, 0, -10, 80, RED) is None
        assert s.add_band_xform(data, data, data, 10, 0, -10, 80, RED) is None
        assert s.add_markers_xform(data, data, 10, 0, -10, 80, "o", 4, RED) is None
        assert s.add_markers_xform_colored(data, data, 10, 0, -10, 80, "o", 4, [RED] * 3) is None


def test_keyword_arguments_and_defaults():
    s = scene()
    s.add_line_xform(xs=[1, 2], ys=[3, 4], ax=1, bx=0, ay=1, by=0, stroke_color=RED,
                     stroke_width=2, dash=[4, 2], cap="butt", join="miter", simplify=False,
                     simplify_threshold=0.5, x_scale="log", y_scale="symlog:0.5")
    s.add_band_xform([0, 1], [0, 0], [1, 1], 1, 0, 1, 0, RED, swap_axes=True, x_scale="logit")
    s.add_markers_xform([1], [1], 1, 0, 1, 0, "+", 3, RED, edge_color=(0, 0, 0, 255),
                        edge_width=0.5, x_scale="log", y_scale="log")
    s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "s", 3, [RED], edge_color=None)


@pytest.mark.parametrize(
    "call, arg, words",
    [
        (lambda s: s.add_line_xform("abc", [1], 1, 0, 1, 0, RED), "xs", "Can't extract `str` to `Vec`"),
        (lambda s: s.add_line_xform([1], [1], 1, 0, 1, 0, [255, 0, 0, 255]), "stroke_color",
         "'list' object is not an instance of 'tuple'"),
        (lambda s: s.add_line_xform([1], [1], 1, 0, 1, 0, RED, simplify=1), "simplify", "bool"),
        (lambda s: s.add_band_xform([1], [1], [1], 1, 0, 1, 0, (1, 2, 3)), "fill_color",
         "expected tuple of length 4, but got tuple of length 3"),
        (lambda s: s.add_band_xform([1], [1], [1], 1, 0, 1, 0, RED, swap_axes=0), "swap_axes", "bool"),
        (lambda s: s.add_markers_xform([1], [1], 1, 0, 1, 0, 5, 3, RED), "marker", "str"),
        (lambda s: s.add_markers_xform([1], [1], 1, 0, 1, 0, "o", 3, (1.0, 0.0, 0.0, 1.0)),
         "fill_color", ""),
        (lambda s: s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 3, {RED}), "colors",
         "'set' object is not an instance of 'Sequence'"),
        (lambda s: s.add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 3, [RED, [1, 2, 3, 4]]),
         "colors", "'list' object is not an instance of 'tuple'"),
    ],
)
def test_conversion_errors_name_the_argument(call, arg, words):
    with pytest.raises(TypeError) as err:
        call(scene())
    assert str(err.value).startswith(f"argument '{arg}': ")
    assert words in str(err.value)


def test_colour_out_of_range_overflows():
    with pytest.raises(OverflowError):
        scene().add_markers_xform_colored([1], [1], 1, 0, 1, 0, "o", 3, [(256, 0, 0, 255)])


def test_arity_messages():
    with pytest.raises(TypeError, match=r"Scene.add_line_xform\(\) missing 1 required"):
        scene().add_line_xform([1], [1], 1, 0, 1, 0)
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        scene().add_markers_xform([1], [1], 1, 0, 1, 0, "o", 3, RED, color=RED)


def test_doc_signatures():
    assert tw.Scene.add_line_xform.__text_signature__ == (
        '($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, '
        'cap="round", join="round", simplify=True, simplify_threshold=0.1, '
        'x_scale="linear", y_scale="linear")')
    assert tw.Scene.add_band_xform.__text_signature__ == (
        '($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, '
        'x_scale="linear", y_scale="linear")')
    names = [n for n in vars(tw.Scene) if n.startswith("add_")]
    assert names[:5] == ["add_path", "add_band_xform", "add_line_xform", "add_markers_xform",
                         "add_markers_xform_colored"]


def test_builder_reentered_from_a_conversion_is_refused():
    # __float__ runs while the scene is already borrowed for writing: a second
    # builder call must fail at once instead of corrupting the node list.
    s = scene()
    seen = []

    class Sneaky:
        def __float__(self):
            try:
                s.add_line_xform([1], [1], 1, 0, 1, 0, RED)
            except RuntimeError as e:
                seen.append(str(e))
            return 1.0

    s.add_line_xform([1], [1], Sneaky(), 0, 1, 0, RED)
    assert seen == ["Already borrowed"]
