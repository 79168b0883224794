# Type stub of the _tarnwick_core extension module.
#
# Installed twice from this one file: as _tarnwick_core.pyi next to the
# extension (what IDEs and pdoc read) and as the stub-only package
# _tarnwick_core-stubs (what mypy reads: it does not look at a stub beside a
# single-file module in site-packages).
#
# Whoever changes a Python-visible signature changes it here in the same
# commit: tests/test_typing.py runs mypy's stubtest against the built module
# (every name, parameter and default must match) and `mypy --strict` over
# every examples/*.py. A new example is checked as soon as it exists; it
# needs annotations on its own functions, nothing else.
#
# Name arguments are Literal types: an unknown name is accepted at run time
# (it falls back to a default, see each doc string), but in checked code it
# is almost always a typo.
# Documentation tools execute the stub: annotations stay unevaluated there.
from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Final, Literal, Protocol, SupportsIndex, TypeAlias, final

from typing_extensions import Buffer

__version__: Final[str]

# --- argument forms ---------------------------------------------------------

class _Array(Protocol):
    # numpy arrays: their stubs declare the buffer protocol (__buffer__) only
    # for Python 3.12 and later, where Buffer alone would do.
    def __array__(self) -> Any: ...

#: A float array: a 1-D C-contiguous float64 buffer (a numpy vector) is read
#: in one step; any other sequence is read item by item as floats.
_Floats: TypeAlias = Buffer | _Array | Sequence[float]
#: A colour as four bytes, straight (not premultiplied) alpha.
_Color: TypeAlias = tuple[int, int, int, int]
#: An sRGB colour as three bytes.
_RGB: TypeAlias = tuple[int, int, int]
#: A colormap table: 256 _RGB entries, entry 0 for the low end of the data.
_Table: TypeAlias = Sequence[tuple[int, int, int]]
#: Bytes (a LUT, RGBA pixels): bytes and bytearray in one step, any other
#: sequence item by item as integers 0-255.
_ByteSeq: TypeAlias = bytes | bytearray | Sequence[int] | _Array
#: The points of a path: (x, y) tuples, or a C-contiguous float64 buffer of
#: shape (N, 2) such as a numpy array.
_Points: TypeAlias = Sequence[tuple[float, float]] | Buffer | _Array

_Cap: TypeAlias = Literal["butt", "round", "square"]
_Join: TypeAlias = Literal["miter", "round", "bevel"]
_FillRule: TypeAlias = Literal["nonzero", "evenodd"]
_Marker: TypeAlias = Literal["o", "+", "x", "s", "D", "^", "v"]
#: "symlog:C" gives the linear threshold C (1 when omitted), which a Literal
#: cannot spell; hence the plain str beside the names.
_Scale: TypeAlias = Literal["linear", "log", "symlog", "logit"] | str
_Font: TypeAlias = Literal["body", "body-bold", "body-italic", "body-bolditalic", "math"]
_MathFontset: TypeAlias = Literal["sans", "stix"]
_CvdKind: TypeAlias = Literal["protanopia", "deuteranopia", "tritanopia"]
_InterpSpace: TypeAlias = Literal["oklab", "lab", "linear", "srgb"]
_ColormapCategory: TypeAlias = Literal[
    "perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous"
]
#: Band sizes of one layout cell: title_h, xlabel_h, ylabel_w, x_tick_h,
#: y_tick_w, cbar_w, cbar_h, y_tick_min_w, right_w (points).
_CellBands: TypeAlias = tuple[float, float, float, float, float, float, float, float, float]

# --- classes ------------------------------------------------------------------

@final
class Scene:
    def __new__(cls, width: float, height: float) -> Scene: ...
    def add_path(
        self,
        points: _Points,
        stroke_color: _Color | None = None,
        stroke_width: float = 1.0,
        fill_color: _Color | None = None,
        close: bool = False,
        dash: Sequence[float] | None = None,
        cap: _Cap = "butt",
        join: _Join = "round",
        fill_rule: _FillRule = "nonzero",
    ) -> None: ...
    def add_band_xform(
        self,
        seq: _Floats,
        lo: _Floats,
        hi: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        fill_color: _Color,
        swap_axes: bool = False,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_line_xform(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        stroke_color: _Color,
        stroke_width: float = 1.0,
        dash: Sequence[float] | None = None,
        cap: _Cap = "round",
        join: _Join = "round",
        simplify: bool = True,
        simplify_threshold: float = 0.1,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_markers_xform(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        marker: _Marker,
        diameter: float,
        fill_color: _Color,
        edge_color: _Color | None = None,
        edge_width: float = 1.0,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_markers_xform_colored(
        self,
        xs: _Floats,
        ys: _Floats,
        ax: float,
        bx: float,
        ay: float,
        by: float,
        marker: _Marker,
        diameter: float,
        colors: Sequence[_Color],
        edge_color: _Color | None = None,
        edge_width: float = 1.0,
        x_scale: _Scale = "linear",
        y_scale: _Scale = "linear",
    ) -> None: ...
    def add_colormapped_image(
        self,
        values: _Floats,
        width: SupportsIndex,
        height: SupportsIndex,
        vmin: float,
        vmax: float,
        lut: _ByteSeq,
        origin_upper: bool,
        x: float,
        y: float,
        w: float,
        h: float,
        norm: _Scale = "linear",
        flip_x: bool = False,
    ) -> None: ...
    def add_text(
        self,
        x: float,
        y: float,
        text: str,
        size: float,
        color: _Color = (0, 0, 0, 255),
        font: _Font = "body",
    ) -> None: ...
    def add_math(
        self,
        x: float,
        y: float,
        text: str,
        size: float,
        color: _Color = (0, 0, 0, 255),
        font: _Font = "body",
    ) -> None: ...
    def measure_math(
        self, text: str, size: float, font: _Font = "body"
    ) -> tuple[float, float, float]: ...
    def missing_glyphs(self, text: str, font: _Font = "body") -> list[str]: ...
    def math_unknown_commands(self, text: str, size: float, font: _Font = "body") -> list[str]: ...
    def add_image(
        self,
        rgba: _ByteSeq,
        width: SupportsIndex,
        height: SupportsIndex,
        x: float,
        y: float,
        w: float,
        h: float,
        flip_x: bool = False,
        flip_y: bool = False,
    ) -> None: ...
    def begin_group(
        self,
        a: float,
        b: float,
        c: float,
        d: float,
        e: float,
        f: float,
        clip: tuple[float, float, float, float] | None = None,
        opacity: float = 1.0,
        clip_circle: tuple[float, float, float] | None = None,
    ) -> None: ...
    def end_group(self) -> None: ...
    def measure_text(self, text: str, size: float, font: _Font = "body") -> float: ...
    def font_vmetrics(self, size: float, font: _Font = "body") -> tuple[float, float, float]: ...
    def text_decorations(
        self, size: float, font: _Font = "body"
    ) -> tuple[float, float, float, float]: ...
    def to_pdf(
        self,
        tagged: bool = False,
        title: str | None = None,
        alt: str | None = None,
        dpi: float = 200.0,
    ) -> bytes: ...
    def to_svg(
        self,
        dpi: float = 200.0,
        subset_fonts: bool = False,
        title: str | None = None,
        alt: str | None = None,
    ) -> str: ...
    def to_png(self, dpi: float = 200.0, transparent: bool = False) -> bytes: ...

@final
class Rect:
    @property
    def x(self) -> float: ...
    @property
    def y(self) -> float: ...
    @property
    def w(self) -> float: ...
    @property
    def h(self) -> float: ...
    @property
    def x1(self) -> float: ...
    @property
    def y1(self) -> float: ...

@final
class AxesLayout:
    @property
    def cell(self) -> Rect: ...
    @property
    def plot(self) -> Rect: ...
    @property
    def title(self) -> Rect: ...
    @property
    def xlabel(self) -> Rect: ...
    @property
    def ylabel(self) -> Rect: ...
    @property
    def x_tick(self) -> Rect: ...
    @property
    def y_tick(self) -> Rect: ...
    @property
    def cbar(self) -> Rect: ...

@final
class Layout:
    @property
    def axes(self) -> list[AxesLayout]: ...
    @property
    def suptitle(self) -> Rect: ...
    @property
    def legend(self) -> Rect: ...

# --- functions ------------------------------------------------------------------

def nice_ticks(vmin: float, vmax: float, max_ticks: SupportsIndex = 7) -> list[tuple[float, str]]: ...
def cube_screen_bbox(elev: float, azim: float) -> tuple[float, float, float, float]: ...
def project3d(
    xs: _Floats,
    ys: _Floats,
    zs: _Floats,
    elev: float,
    azim: float,
    xmin: float,
    xspan: float,
    ymin: float,
    yspan: float,
    zmin: float,
    zspan: float,
    ccx: float,
    ccy: float,
    scx: float,
    scy: float,
    scale: float,
) -> tuple[list[float], list[float], list[float]]: ...
def solve_layout(
    width: float,
    height: float,
    nrows: SupportsIndex,
    ncols: SupportsIndex,
    cells: Sequence[_CellBands],
    outer_margin: float = 5.0,
    hspace: float = 0.0,
    wspace: float = 0.0,
    suptitle_h: float = 0.0,
    legend_w: float = 0.0,
    spans: Sequence[tuple[int, int, int, int]] | None = None,
    width_ratios: Sequence[float] | None = None,
    height_ratios: Sequence[float] | None = None,
) -> Layout: ...
def data_range(values: _Floats) -> tuple[float, float] | None: ...
def positive_range(values: _Floats) -> tuple[float, float] | None: ...
def paired_range(
    xs: _Floats, ys: _Floats
) -> tuple[tuple[float, float], tuple[float, float]] | None: ...
def offset_range(
    values: _Floats, offsets: _Floats, two_sided: bool = True
) -> tuple[float, float] | None: ...
def histogram(
    values: _Floats,
    bins: SupportsIndex,
    range: tuple[float, float] | None = None,
    density: bool = False,
) -> tuple[list[float], list[float]]: ...
def map_colors(
    values: _Floats, lut: _ByteSeq, vmin: float, vmax: float, norm: _Scale
) -> list[_Color]: ...
def scenes_to_gif(
    scenes: Sequence[Scene], scale: float, delay_cs: SupportsIndex, infinite: bool = True
) -> bytes: ...
def scenes_to_apng(
    scenes: Sequence[Scene],
    dpi: float,
    delay_num: SupportsIndex,
    delay_den: SupportsIndex,
    infinite: bool = True,
) -> bytes: ...
def set_sans_serif(families: Sequence[str]) -> None: ...
def get_sans_serif() -> list[str]: ...
def set_mathtext_fontset(name: _MathFontset) -> None: ...
def get_mathtext_fontset() -> _MathFontset: ...
def resolved_font_name() -> str: ...
def resolved_font_variants() -> list[
    tuple[Literal["body", "body-bold", "body-italic", "body-bolditalic"], str]
]: ...
def body_font_bytes() -> bytes: ...
def contour_lines(
    values: _Floats, w: SupportsIndex, h: SupportsIndex, levels: _Floats
) -> list[tuple[int, bool, list[tuple[float, float]]]]: ...
def contourf_image(
    values: _Floats,
    w: SupportsIndex,
    h: SupportsIndex,
    edges: _Floats,
    band_lut: _ByteSeq,
    upsample: SupportsIndex,
) -> tuple[bytes, int, int]: ...
def hist2d(
    xs: _Floats,
    ys: _Floats,
    nx: SupportsIndex,
    ny: SupportsIndex,
    xlo: float,
    xhi: float,
    ylo: float,
    yhi: float,
) -> list[float]: ...
def gaussian_kde(samples: _Floats, grid: _Floats, bandwidth: float) -> list[float]: ...
def hexbin(
    xs: _Floats,
    ys: _Floats,
    gridsize: SupportsIndex,
    xlo: float,
    xhi: float,
    ylo: float,
    yhi: float,
) -> tuple[list[tuple[float, float, float]], float, float]: ...
def colormap_table(name: str) -> list[_RGB] | None: ...
def colormap_table_from_stops(
    stops: Sequence[tuple[float, _RGB]], space: _InterpSpace
) -> list[_RGB]: ...
def categorical_palette(name: str) -> list[_RGB] | None: ...
def list_colormaps(category: _ColormapCategory | None = None) -> list[str]: ...
def list_palettes() -> list[str]: ...
def colormap_rgba_lut(table: _Table, alpha: float) -> bytes: ...
def srgb_to_oklab(rgb: _RGB) -> tuple[float, float, float]: ...
def oklab_to_srgb(lab: tuple[float, float, float]) -> _RGB: ...
def srgb_to_oklch(rgb: _RGB) -> tuple[float, float, float]: ...
def oklch_to_srgb(lch: tuple[float, float, float]) -> _RGB: ...
def srgb_to_lab(rgb: _RGB) -> tuple[float, float, float]: ...
def lab_to_srgb(lab: tuple[float, float, float]) -> _RGB: ...
def srgb_to_xyz(rgb: _RGB) -> tuple[float, float, float]: ...
def xyz_to_srgb(xyz: tuple[float, float, float]) -> _RGB: ...
def srgb_to_linear(rgb: _RGB) -> tuple[float, float, float]: ...
def linear_to_srgb(rgb: tuple[float, float, float]) -> _RGB: ...
def srgb_to_cam16ucs(rgb: _RGB) -> tuple[float, float, float]: ...
def cam16ucs_to_srgb(ucs: tuple[float, float, float]) -> _RGB: ...
def cam16ucs_distance(a: _RGB, b: _RGB) -> float: ...
def simulate_cvd(rgb: _RGB, kind: _CvdKind) -> _RGB: ...
def cvd_safety_ratio(table: _Table, kind: _CvdKind) -> float: ...
def perceptual_uniformity(table: _Table) -> float: ...
