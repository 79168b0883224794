"""PNG and APNG files from the native encoder, decoded with Pillow.

The encoder has no Python entry point of its own (to_png and the animation
export drive it), so the C++ test build ships a small program that writes its
output next to the raw pixels it encoded.
"""

import io
import os
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
FIXTURES = Path(os.environ.get("TARNWICK_NATIVE_BUILD", ROOT / "build" / "native")) / "png_fixtures"


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    if not FIXTURES.exists():
        pytest.skip(f"{FIXTURES} not built (make build builds it with the C++ tests)")
    out = tmp_path_factory.mktemp("png")
    subprocess.run([str(FIXTURES), str(out)], check=True)
    return out


def raw(files, name, w, h):
    return np.frombuffer((files / name).read_bytes(), np.uint8).reshape(h, w, 4)


def chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, out = 8, []
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n : pos + 12 + n])
        assert crc == zlib.crc32(kind + body), kind
        out.append((kind.decode("ascii"), body))
        pos += 12 + n
    assert pos == len(data)
    return out


@pytest.mark.parametrize(
    "name, w, h, ppm",
    [("big.png", 700, 400, 7874), ("split.png", 64, 48, 2835)],
)
def test_pillow_decodes_exact_pixels(files, name, w, h, ppm):
    data = (files / name).read_bytes()
    with Image.open(files / name) as im:
        assert im.format == "PNG" and im.mode == "RGBA" and im.size == (w, h)
        assert np.array_equal(np.asarray(im), raw(files, name.replace(".png", ".rgba"), w, h))
    kinds = [k for k, _ in chunks(data)]
    assert kinds[:2] == ["IHDR", "pHYs"] and kinds[-1] == "IEND"
    assert set(kinds[2:-1]) == {"IDAT"}
    phys = dict(chunks(data))["pHYs"]
    assert struct.unpack(">IIB", phys) == (ppm, ppm, 1)
    # The image data is one zlib stream that Python's zlib inflates in one go.
    z = b"".join(body for k, body in chunks(data) if k == "IDAT")
    d = zlib.decompressobj()
    filtered = d.decompress(z)
    assert d.eof and not d.unused_data
    assert len(filtered) == h * (4 * w + 1)
    if name == "big.png":
        assert len(filtered) > 262144 and kinds.count("IDAT") == 1


@pytest.mark.parametrize("name, loop, duration", [("anim.png", 0, 60), ("once.png", 1, 100)])
def test_apng_three_frames(files, name, loop, duration):
    data = (files / name).read_bytes()
    cs = chunks(data)
    assert [k for k, _ in cs] == [
        "IHDR", "pHYs", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND",
    ]
    seq = [struct.unpack(">I", body[:4])[0] for k, body in cs if k in ("fcTL", "fdAT")]
    assert seq == [0, 1, 2, 3, 4]
    assert struct.unpack(">II", cs[2][1]) == (3, loop)
    with Image.open(files / name) as im:
        assert im.format == "PNG"
        assert getattr(im, "is_animated", False) and im.n_frames == 3
        assert im.info.get("loop") == loop
        for i in range(3):
            im.seek(i)
            assert im.info.get("duration") == duration
            frame = np.asarray(im.convert("RGBA"))
            assert np.array_equal(frame, raw(files, f"frame{i}.rgba", 120, 90)), i


def test_module_exports_no_compression_symbols():
    """The deflate library is linked in privately: CPython loads the system
    zlib into the same process, and no name of ours may meet it."""
    import shutil

    import _tarnwick_core as tw

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) not installed")
    out = subprocess.run([nm, "-D", tw.__file__], check=True, capture_output=True,
                         text=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    clashing = [n for n in names
                if any(w in n.lower() for w in ("deflate", "inflate", "adler32", "crc32", "zng_"))]
    assert clashing == []
    defined = [line.split()[-1] for line in out.splitlines()
               if len(line.split()) == 3 and line.split()[1] in "TDBR"]
    assert defined == ["PyInit__tarnwick_core"]


def _scatter_scene(w, h, n, seed):
    import _tarnwick_core as tw

    rng = np.random.default_rng(seed)
    s = tw.Scene(w, h)
    if n:
        s.add_markers_xform(rng.uniform(0, w, n), rng.uniform(0, h, n), 1, 0, 1, 0, "o", 3,
                            (31, 119, 180, 200))
    return s


# At 72 dpi a 128-pixel row is 513 filtered bytes: 511 rows end one byte short
# of a 256 KiB piece, 512 rows one row past it.
@pytest.mark.parametrize(
    "w, h, n, transparent",
    [(0, 0, 0, False), (1, 1, 0, True), (128, 511, 400, False), (128, 512, 400, True),
     (700, 400, 5000, False), (300, 1, 100, True)],
)
def test_to_png_stream_inflates_with_python_zlib(w, h, n, transparent):
    png = _scatter_scene(w, h, n, w * h).to_png(dpi=72, transparent=transparent)
    z = b"".join(body for k, body in chunks(png) if k == "IDAT")
    assert z[:2] == b"\x78\x9c"
    d = zlib.decompressobj()
    filtered = d.decompress(z)
    assert d.eof and not d.unused_data  # Adler-32 checked by zlib too
    W, H = max(w, 1), max(h, 1)
    assert len(filtered) == H * (4 * W + 1)
    assert struct.unpack(">I", z[-4:])[0] == zlib.adler32(filtered)
    with Image.open(io.BytesIO(png)) as im:
        im.load()
        assert im.size == (W, H) and im.mode == "RGBA"


def _walk(n, seed):
    rng = np.random.default_rng(seed)
    return np.arange(n, dtype=float), np.cumsum(rng.normal(size=n))


def _line(s, w, h, n, seed, rgba=(31, 119, 180, 255), width=1.5):
    """A random walk of n points across the middle of a w x h point scene."""
    xs, ys = _walk(n, seed)
    lo, hi = ys.min(), ys.max()
    ay = -0.8 * h / max(hi - lo, 1e-9)
    s.add_line_xform(xs, ys, 0.8 * w / n, 0.1 * w, ay, 0.9 * h - ay * lo, rgba, stroke_width=width)


def _figure(kind, w, h):
    """Scenes that exercise each kind of drawing, at any size."""
    import _tarnwick_core as tw

    s = tw.Scene(w, h)
    rng = np.random.default_rng(3)
    if kind in ("line", "figure"):
        _line(s, w, h, 1_000_000 if kind == "line" else 30_000, 1)
    if kind in ("scatter", "figure"):
        s.add_markers_xform(rng.normal(size=200_000), rng.normal(size=200_000), w / 9, w / 2,
                            -h / 9, h / 2, "o", 3.0, (31, 119, 180, 120))
    if kind == "figure":
        noise = rng.integers(0, 256, size=37 * 23 * 4, dtype=np.uint8).tobytes()
        s.add_image(noise, 37, 23, 0.05 * w, 0.1 * h, 0.3 * w, 0.4 * h)
        field = np.sin(np.linspace(0, 20, 64 * 48)) + rng.normal(size=64 * 48) * 0.2
        lut = bytes(v for i in range(256) for v in (i, 255 - i, (i * 7) % 256, 255))
        s.add_colormapped_image(field, 64, 48, -1.2, 1.2, lut, True, 0.55 * w, 0.5 * h,
                                0.4 * w, 0.45 * h)
        s.begin_group(1, 0, 0, 1, 0, 0, clip=(0.2 * w, 0.15 * h, 0.6 * w, 0.7 * h), opacity=0.55)
        _line(s, w, h, 20_000, 4, (200, 30, 30, 255), 2.0)
        s.add_path([(0.3 * w, 0.2 * h), (0.9 * w, 0.5 * h), (0.35 * w, 0.95 * h)],
                   fill_color=(20, 160, 60, 150), close=True)
        s.end_group()
        s.begin_group(0.9, 0.3, -0.3, 0.9, 0.1 * w, 0, clip_circle=(0.5 * w, 0.5 * h, 0.4 * h))
        _line(s, w, h, 50_000, 5, (31, 119, 180, 200), 1.0)
        s.end_group()
        s.add_text(0.1 * w, 0.95 * h, "Temperature (K) αβ 0.5", 11.0, (0, 0, 0, 255))
        s.add_math(0.6 * w, 0.95 * h, r"$\sum_i x_i^2$", 12.0)
    return s


# Heights at 72 dpi: 33 rows (just above one band), 1001 rows (a short last
# band and a short last piece); 1 row, 1 x 1 px; just below and above the
# pixel count that bands a picture (500 x 499, 500 x 500).
@pytest.mark.parametrize(
    "kind, w, h, dpi, transparent",
    [("line", 460.8, 345.6, 200, False), ("line", 460.8, 345.6, 200, True),
     ("line", 460.8, 345.6, 133, False), ("scatter", 460.8, 345.6, 200, False),
     ("scatter", 460.8, 345.6, 200, True), ("figure", 460.8, 345.6, 200, False),
     ("figure", 460.8, 345.6, 100, True), ("figure", 300, 1001, 72, True),
     ("figure", 2000, 33, 72, False), ("line", 3000, 1, 72, True), ("figure", 1, 1, 72, True),
     ("line", 500, 499, 72, False), ("line", 500, 500, 72, True), ("empty", 460.8, 345.6, 200, True)],
)
def test_to_png_is_the_encoding_of_its_pixels(kind, w, h, dpi, transparent):
    """Bands are drawn while earlier rows are already compressed: the file is
    still exactly what encoding the finished picture gives."""
    probe = pytest.importorskip("_tarnwick_probe", reason="built only with the C++ tests")
    png = _figure(kind, w, h).to_png(dpi=dpi, transparent=transparent)
    with Image.open(io.BytesIO(png)) as im:
        assert im.mode == "RGBA"
        px = np.asarray(im)
    H, W = px.shape[:2]
    assert (W, H) == (max(1, round(w * dpi / 72)), max(1, round(h * dpi / 72)))
    z = b"".join(body for k, body in chunks(png) if k == "IDAT")
    assert len(zlib.decompress(z)) == H * (4 * W + 1)
    assert png == probe.encode_png(px.tobytes(), W, H, dpi)
