"""Argument conversion, arity errors, signatures and borrow rules of the module."""

import collections.abc
import gc
import inspect
import io
import math
import os
from fractions import Fraction

import numpy as np
import pytest
from PIL import Image

import _tarnwick_core as tw


# --- float arrays -----------------------------------------------------------

class NoItems(np.ndarray):
    """A float64 array whose items cannot be read one by one."""

    def __getitem__(self, key):
        raise AssertionError("read item by item")

    def __iter__(self):
        raise AssertionError("read item by item")


def test_float64_buffer_list_and_memoryview_agree():
    values = [3.5, float("nan"), -2.0, float("inf"), 7.25]
    arr = np.array(values)
    expected = (-2.0, 7.25)
    assert tw.data_range(arr) == expected
    assert tw.data_range(memoryview(arr)) == expected
    assert tw.data_range(values) == expected
    assert tw.paired_range(arr, values) == ((-2.0, 7.25), (-2.0, 7.25))


def test_contiguous_float64_is_copied_in_one_step():
    arr = np.array([1.0, 5.0, 3.0]).view(NoItems)
    assert tw.data_range(arr) == (1.0, 5.0)
    # Big-endian float64 is still a plain "d" buffer with a byte-order mark.
    assert tw.data_range(np.array([2.0, 4.0], dtype="=f8")) == (2.0, 4.0)


@pytest.mark.parametrize(
    "arr",
    [
        np.array([1.0, 5.0, 3.0], dtype=np.float32),
        np.array([1, 5, 3], dtype=np.int64),
        np.array([1.0, 9.0, 5.0, 9.0, 3.0])[::2],
        [Fraction(1), 5, np.float64(3.0)],
        (1.0, 5.0, 3.0),
    ],
    ids=["float32", "int64", "strided", "mixed-list", "tuple"],
)
def test_other_arrays_take_the_per_item_path(arr):
    assert tw.data_range(arr) == (1.0, 5.0)


def test_strided_view_is_read_item_by_item():
    arr = np.array([1.0, 2.0, 3.0, 4.0])[::2].view(NoItems)
    with pytest.raises(AssertionError, match="item by item"):
        tw.data_range(arr)


def test_two_dimensional_array_fails_on_its_first_row():
    with pytest.raises(TypeError, match="^argument 'values': "):
        tw.data_range(np.zeros((2, 2)))


def test_empty_arrays():
    assert tw.data_range(np.array([])) is None
    assert tw.data_range([]) is None
    assert tw.offset_range([], [1.0]) is None


# --- finite ranges ----------------------------------------------------------

@pytest.mark.parametrize(
    "fn,args,expected",
    [
        (tw.data_range, ([math.nan, 3, -math.inf, 1],), (1.0, 3.0)),
        (tw.data_range, ([math.nan, math.inf],), None),
        (tw.data_range, ([2],), (2.0, 2.0)),
        (tw.data_range, ([7.0] * 9 + [math.nan, -3.0, math.inf],), (-3.0, 7.0)),
        (tw.positive_range, ([0, -1, 5, 1e-3, math.inf],), (0.001, 5.0)),
        (tw.positive_range, ([0, -2],), None),
        (tw.positive_range, ([5e-324, 1.0],), (5e-324, 1.0)),
        (tw.offset_range, ([10], [2]), (8.0, 12.0)),
        (tw.offset_range, ([10], [2], False), (12.0, 12.0)),
        (tw.offset_range, ([1, 2, 3], [1]), (0.0, 2.0)),
        (tw.offset_range, ([1, 2], [math.inf, 1]), (1.0, 3.0)),
        (tw.paired_range, ([100, 1, 2], [math.nan, 5, 6]), ((1.0, 2.0), (5.0, 6.0))),
        (tw.paired_range, ([1], [math.nan]), None),
        (tw.paired_range, ([1, 2, 3], [4]), ((1.0, 1.0), (4.0, 4.0))),
    ],
)
def test_finite_ranges(fn, args, expected):
    assert fn(*args) == expected


def test_zero_bounds_keep_the_sign_of_the_first_zero_seen():
    # The first qualifying zero wins a tie, whatever comes after it.
    for n in (3, 17, 1000):
        lo, hi = tw.data_range([0.0] + [-0.0] * n)
        assert math.copysign(1, lo) == 1 and math.copysign(1, hi) == 1
        lo, hi = tw.data_range([1.0] * n + [-0.0, 0.0] + [1.0] * n)
        assert math.copysign(1, lo) == -1


def test_ranges_agree_with_numpy_on_random_data():
    rng = np.random.default_rng(1)
    x = rng.normal(size=10_003)
    x[rng.integers(0, x.size, 500)] = np.nan
    x[rng.integers(0, x.size, 50)] = np.inf
    finite = x[np.isfinite(x)]
    assert tw.data_range(x) == (finite.min(), finite.max())
    pos = finite[finite > 0]
    assert tw.positive_range(x) == (pos.min(), pos.max())
    off = np.abs(rng.normal(size=x.size))
    both = np.concatenate([x - off, x + off])
    both = both[np.isfinite(both)]
    assert tw.offset_range(x, off) == (both.min(), both.max())


# --- scalar kinds -----------------------------------------------------------

def test_strict_booleans():
    s = tw.Scene(10, 10)
    s.add_path([(0, 0)], close=np.True_)
    s.add_path([(0, 0)], close=np.bool_(False))
    for bad in (1, 0, None, "yes", 1.0):
        with pytest.raises(TypeError, match="^argument 'close': ") as info:
            s.add_path([(0, 0)], close=bad)
        assert isinstance(info.value.__cause__, TypeError)
    with pytest.raises(TypeError, match="^argument 'two_sided': "):
        tw.offset_range([1], [1], 0)


def test_floats_accept_numbers_and_refuse_text():
    s = tw.Scene(np.float32(2.5), Fraction(3, 2))
    s.add_path([(np.int64(1), Fraction(1, 2))], stroke_color=(0, 0, 0, 255), stroke_width=True)
    with pytest.raises(TypeError, match="^argument 'stroke_width': "):
        s.add_path([], stroke_width="1")
    with pytest.raises(TypeError, match="^argument 'height': "):
        tw.Scene(1, None)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize(
    "color,exc,message",
    [
        ([255, 0, 0, 255], TypeError, "argument 'stroke_color': 'list' object is not an instance of 'tuple'"),
        ((255, 0, 0), TypeError, "argument 'stroke_color': expected tuple of length 4, but got tuple of length 3"),
        ((256, 0, 0, 255), OverflowError, "out of range integral type conversion attempted"),
        ((-1, 0, 0, 255), OverflowError, "out of range integral type conversion attempted"),
        ((1.0, 0.0, 0.0, 1.0), TypeError, "argument 'stroke_color': 'float' object cannot be interpreted as an integer"),
        ("red", TypeError, "argument 'stroke_color': 'str' object is not an instance of 'tuple'"),
    ],
)
def test_colour_conversion_errors(color, exc, message):
    s = tw.Scene(10, 10)
    with pytest.raises(exc) as info:
        s.add_path([(0, 0)], stroke_color=color)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_colour_accepts_index_objects_and_tuple_subclasses():
    Rgba = collections.namedtuple("Rgba", "r g b a")
    s = tw.Scene(10, 10)
    square = [(0, 0), (10, 0), (10, 10), (0, 10)]
    s.add_path(square, fill_color=Rgba(1, 2, 3, 255))
    s.add_path(square, fill_color=(Index(255), np.uint8(0), True, 255))
    px = Image.open(io.BytesIO(s.to_png(dpi=72))).convert("RGBA").getpixel((5, 5))
    assert px == (255, 0, 1, 255)


def test_non_tuple_point_and_none_where_a_tuple_is_required():
    s = tw.Scene(10, 10)
    with pytest.raises(TypeError, match=r"^argument 'points': 'list' object is not an instance of 'tuple'$"):
        s.add_path([[0, 0]])
    with pytest.raises(TypeError, match=r"^argument 'points': 'None' is not an instance of 'tuple'$"):
        s.add_path([None])


# --- sequences --------------------------------------------------------------

class Registered:
    """Not a sequence by protocol, only by registration."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


collections.abc.Sequence.register(Registered)


def test_sequence_rules():
    s = tw.Scene(10, 10)
    s.add_path(((0, 0), (1, 1)))
    s.add_path(Registered([(0, 0), (1, 1)]))
    s.add_path([(0, 0), (1, 1)], stroke_color=(0, 0, 0, 255), dash=np.array([1.0, 2.0]))
    with pytest.raises(TypeError, match=r"^argument 'points': Can't extract `str` to `Vec`$"):
        s.add_path("ab")
    with pytest.raises(TypeError, match="^argument 'dash': Can't extract `str` to `Vec`$"):
        s.add_path([], dash="12")
    for bad, name in [({(0, 0)}, "set"), (iter([(0, 0)]), "list_iterator"), ((p for p in []), "generator"), (5, "int")]:
        with pytest.raises(TypeError, match=rf"^argument 'points': '{name}' object is not an instance of 'Sequence'$"):
            s.add_path(bad)
    with pytest.raises(TypeError, match="^argument 'values': Can't extract `str` to `Vec`$"):
        tw.data_range("123")


# --- arity and keywords -----------------------------------------------------

@pytest.mark.parametrize(
    "call,message",
    [
        (lambda s: s.add_path(), "Scene.add_path() missing 1 required positional argument: 'points'"),
        (lambda s: s.add_path([], colour=1), "Scene.add_path() got an unexpected keyword argument 'colour'"),
        (lambda s: s.add_path([], points=[]), "Scene.add_path() got multiple values for argument 'points'"),
        (lambda s: s.add_path(*range(10)), "Scene.add_path() takes from 1 to 9 positional arguments but 10 were given"),
        (lambda s: s.end_group(1), "Scene.end_group() takes 0 positional arguments but 1 was given"),
        (lambda s: s.begin_group(1, 2), "Scene.begin_group() missing 4 required positional arguments: 'c', 'd', 'e', and 'f'"),
        (lambda s: tw.Scene(), "Scene() missing 2 required positional arguments: 'width' and 'height'"),
        (lambda s: tw.Scene(1, 2, 3), "Scene() takes 2 positional arguments but 3 were given"),
        (lambda s: tw.Scene(1, width=2), "Scene() got multiple values for argument 'width'"),
        (lambda s: tw.paired_range([1]), "paired_range() missing 1 required positional argument: 'ys'"),
        (lambda s: tw.offset_range(two_sided=True), "offset_range() missing 2 required positional arguments: 'values' and 'offsets'"),
    ],
)
def test_arity_and_keyword_errors(call, message):
    with pytest.raises(TypeError) as info:
        call(tw.Scene(1, 1))
    assert str(info.value) == message


def test_keywords_and_positionals_mix():
    s = tw.Scene(width=10, height=20)
    s.begin_group(1, 0, 0, 1, f=2, e=3, clip_circle=(1, 1, 1), opacity=0.5)
    s.end_group()
    assert tw.offset_range(values=[10], offsets=[2], two_sided=False) == (12.0, 12.0)


# --- module surface ---------------------------------------------------------

RESULT_CLASSES = ("Rect", "AxesLayout", "Layout")  # no constructor, so no signature


def public_callables():
    for name in dir(tw):
        if name.startswith("__"):
            continue
        obj = getattr(tw, name)
        if isinstance(obj, type):
            for m in vars(obj).values():
                if callable(m) and not getattr(m, "__name__", "_").startswith("_"):
                    yield m
        if name not in RESULT_CLASSES:
            yield obj


def test_every_entry_point_has_a_text_signature():
    for obj in public_callables():
        sig = inspect.signature(obj)
        assert obj.__doc__ and obj.__doc__.strip(), obj
        for p in sig.parameters.values():
            assert p.kind in (p.POSITIONAL_OR_KEYWORD, p.POSITIONAL_ONLY), (obj, p)
    sig = inspect.signature(tw.Scene.add_path)
    assert list(sig.parameters)[1:4] == ["points", "stroke_color", "stroke_width"]
    assert sig.parameters["cap"].default == "butt"
    assert str(inspect.signature(tw.Scene)) == "(width, height)"


def test_module_holds_only_its_classes_and_functions():
    names = {n for n in dir(tw) if not n.startswith("__")}
    assert "Scene" in names
    assert not any("anic" in n for n in names)
    for n in names:
        obj = getattr(tw, n)
        assert isinstance(obj, type) or callable(obj), n
    assert tw.__doc__.startswith("The native engine of the tarnwick plotting package.\n\n")
    # Functions are registered after the classes, in a fixed order.
    order = list(vars(tw))
    assert order.index("Scene") < order.index("data_range") < order.index("offset_range")
    assert (order.index("Scene") < order.index("Rect") < order.index("AxesLayout")
            < order.index("Layout") < order.index("nice_ticks") < order.index("solve_layout")
            < order.index("data_range"))
    assert (order.index("histogram") < order.index("scenes_to_gif") < order.index("scenes_to_apng")
            < order.index("set_sans_serif"))


# --- borrows and resources --------------------------------------------------

def test_reentrant_builder_call_is_refused():
    s = tw.Scene(10, 10)

    class Sneaky:
        def __float__(self):
            s.add_path([(0, 0)])
            return 1.0

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        s.add_path([(0, 0)], stroke_width=Sneaky())
    # The failed call left the scene usable.
    s.add_path([(0, 0)])


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.skipif(bool(os.environ.get("TARNWICK_SANITIZED")),
                    reason="the sanitizer's quarantine holds freed memory")
def test_scene_churn_keeps_memory_flat():
    pts = [(float(i), float(i % 7)) for i in range(20)]

    def churn(n):
        for _ in range(n):
            s = tw.Scene(100, 100)
            s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 5, 5))
            s.add_path(pts, stroke_color=(1, 2, 3, 255), dash=[1.0, 2.0], fill_color=(0, 0, 0, 9))
            s.end_group()
            try:
                s.add_path(pts, stroke_color=(300, 0, 0, 0))
            except OverflowError:
                pass
            tw.data_range(pts[0])

    churn(10_000)
    gc.collect()
    before = rss_bytes()
    churn(100_000)
    gc.collect()
    assert rss_bytes() - before < 4 * 1024 * 1024


# --- the call boundary ------------------------------------------------------

@pytest.mark.parametrize("release_gil", [False, True])
@pytest.mark.parametrize("kind,message", [("runtime", "invariant broken: runtime"), ("int", "native code failed")])
def test_native_failures_become_the_panic_exception(kind, message, release_gil):
    probe = pytest.importorskip("_tarnwick_probe", reason="built only with the C++ tests")
    with pytest.raises(BaseException) as info:
        probe.fail(kind, release_gil)
    exc = info.value
    assert not isinstance(exc, Exception)
    assert type(exc).__name__ == "PanicException"
    assert str(exc) == message
    # The interpreter is intact and the lock is held again.
    assert probe.fail("none") is None


@pytest.mark.parametrize("release_gil", [False, True])
def test_native_allocation_failure_is_a_memory_error(release_gil):
    probe = pytest.importorskip("_tarnwick_probe", reason="built only with the C++ tests")
    with pytest.raises(MemoryError, match="out of memory"):
        probe.fail("alloc", release_gil)
    assert probe.fail("none") is None
