"""PNG and APNG files from the native encoder, decoded with Pillow.

The encoder has no Python entry point of its own (to_png and the animation
export drive it), so the C++ test build ships a small program that writes its
output next to the raw pixels it encoded.
"""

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
