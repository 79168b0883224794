"""Inputs at the far ends of what each entry point accepts: tick budgets of
2**64 - 1, bin counts whose results outgrow memory, text of two billion
bytes, images stretched over 1e12 points, pages near the largest float.

Each call runs in a fresh interpreter whose address space is capped at
2 GB, so that a runaway allocation fails its test (as MemoryError or a
failed exit) instead of taking the machine, and a hang is cut off by the
subprocess timeout. The timeout guards against hangs; it is no speed check:
every call here is meant to return at once.
"""

import json
import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _tarnwick_core as tw

HANG_GUARD_SECONDS = 120
MEMORY_CAP = 2 * 1024**3
# Set by `make test-asan`: the sanitizer reserves terabytes of address space.
SANITIZED = bool(os.environ.get("TARNWICK_SANITIZED"))


def _cap_memory():
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


def run_capped(code):
    """Runs `code` (with `tw` and `json` imported) in a fresh interpreter
    under the memory cap; the code prints one JSON value as its last line,
    which is returned."""
    prelude = "import json\nimport _tarnwick_core as tw\n"
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=HANG_GUARD_SECONDS,
                          preexec_fn=_cap_memory)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-3000:]}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


def outcome_code(call):
    """Code that prints ["ok", repr of the result's length] or [exception
    type, message] for `call`."""
    return f"""
    try:
        r = {call}
        print(json.dumps(["ok", len(r)]))
    except Exception as e:
        print(json.dumps([type(e).__name__, str(e)]))
    """


# --- tick budgets ---------------------------------------------------------------

@pytest.mark.parametrize("vmin, vmax, max_ticks", [
    (-1e300, 1e300, 2**63),  # spun forever: k + 1 == k far from zero
    (0, 1, 10**9),  # grew the list until the process was killed
    (0, 1, 2**64 - 1),
    (1e16, 1e16 + 4, 2**40),
    (-5e-324, 5e-324, 10**6),
])
def test_huge_tick_budgets_return_a_short_ascending_list(vmin, vmax, max_ticks):
    ticks = run_capped(f"""
    print(json.dumps(tw.nice_ticks({vmin!r}, {vmax!r}, {max_ticks})))
    """)
    assert 1 <= len(ticks) <= 1001
    values = [v for v, _ in ticks]
    assert values == sorted(set(values))


def test_a_budget_beyond_a_thousand_ticks_counts_as_a_thousand():
    assert tw.nice_ticks(0, 1, 10**9) == tw.nice_ticks(0, 1, 1000)
    assert len(tw.nice_ticks(0, 1, 1000)) == 501  # step 0.002
    # A budget of 1001 would take step 1 here.
    assert len(tw.nice_ticks(0, 1000, 1001)) == 501


# --- results that outgrow memory as Python objects -------------------------------

@pytest.mark.parametrize("call, message", [
    # 5 * 10^8 cells pass a guard that counts 8 bytes a cell; as a list of
    # floats they are 16 GB.
    ("tw.hist2d([0.5], [0.5], 100000, 5000, 0, 1, 0, 1)",
     "hist2d would allocate 100000 x 5000 bins (20.0 GB, limit 4 GB); "
     "reduce the resolution or the bin count"),
    ("tw.histogram([0.5], 10**8)",
     "histogram would allocate 100000000 bins (8.0 GB, limit 4 GB); "
     "reduce the resolution or the bin count"),
    ("tw.hexbin([0.5], [0.5], 12000, 0, 1, 0, 1)", "hexbin would allocate gridsize 12000"),
])
def test_results_too_large_as_python_lists_raise_memory_error(call, message):
    kind, text = run_capped(outcome_code(call))
    assert kind == "MemoryError" and text.startswith(message)


def test_the_largest_allowed_hist2d_result_is_built():
    kind, n = run_capped(outcome_code("tw.hist2d([0.5], [0.5], 1000, 10000, 0, 1, 0, 1)"))
    assert (kind, n) == ("ok", 10**7)


# --- histogram counts against numpy on the returned edges ------------------------

@pytest.mark.parametrize("values, bins, range_", [
    ([-1.0, -0.2, 0.6], 2, None),  # -0.2 sat below its returned edge
    ([-6.8, 0.8], 12, None),  # 12 * w + lo falls an ulp short of the maximum
    ([-8.5, -0.9, -0.9], 4, None),
    (np.linspace(0, 1, 11), 10, None),  # values on every inner edge
    (np.linspace(-3, 7, 1001), 7, None),
    ([0.1, 0.3, 0.30000000000000004, 0.2], 2, (0.1, 0.3)),
    ([-1e308, 0.0, 1e308], 1, None),  # hi - lo overflows
    ([-1e308, -1e307, 5e307, 1e308], 3, None),
    ([-1.7e308, 1.7e308], 2, (-1.7e308, 1.7e308)),
    ([1e16, 1e16 + 2, 1e16 + 4], 1000, None),  # many equal edges
    ([5e-324, 1e-323, 1.5e-323, 2e-323], 7, None),  # subnormal widths
    ([-0.0, 0.0, 1.0], 3, None),
    ([5.0, 5.0], 4, (5.0, 5.0)),  # empty range opens by one
    (np.random.default_rng(7).normal(size=20_000), 997, (-3.3, 3.3)),
    (np.random.default_rng(8).uniform(-1, 1, size=200_000).round(3), 64, None),
])
def test_histogram_counts_agree_with_numpy_on_its_edges(values, bins, range_):
    edges, counts = tw.histogram(values, bins, range=range_)
    assert all(np.isfinite(edges)) and len(edges) == len(counts) + 1
    assert edges[0] <= edges[-1]
    finite = np.asarray(values, dtype=float)
    finite = finite[np.isfinite(finite)]
    ref, _ = np.histogram(finite, bins=np.asarray(edges))
    np.testing.assert_array_equal(counts, ref)
    if range_ is None:  # the data's extent: every finite value is counted
        assert sum(counts) == len(finite)


# --- text beyond the shaper's 32-bit lengths ---------------------------------------

TEXT_CALLS = ["s.add_text(0, 10, t, 12.0)", "s.measure_text(t, 12.0)", "s.add_math(0, 10, t, 12.0)",
              "s.measure_math(t, 12.0)", "s.math_unknown_commands(t, 12.0)"]


@pytest.mark.parametrize("text, calls", [
    ("'\\u00e9' * 2**30", TEXT_CALLS),  # 1 GB as Latin-1 in memory, 2**31 bytes of UTF-8
    ("'\\u4e00' * (2**31 // 3 + 1)", TEXT_CALLS[:1]),  # 1.4 GB as UCS-2, 2**31 + 1 bytes
])
def test_text_too_long_to_shape_is_a_value_error_naming_it(text, calls):
    """It was the panic exception, which `except Exception` does not catch,
    after 36 s of work; and encoding the text alone outgrows the cap."""
    results = run_capped(f"""
    s = tw.Scene(100, 100)
    t = {text}
    out = []
    for call in {calls!r}:
        try:
            eval(call)
            out.append(["ok", ""])
        except Exception as e:
            out.append([type(e).__name__, str(e)])
    print(json.dumps(out))
    """)
    assert results == [["ValueError", "argument 'text': too long to shape "
                                      "(more than 2147483647 bytes as UTF-8)"]] * len(calls)


@pytest.mark.parametrize("text", ["", "abc", "\u00e9\u4e00\U0001f600 $x^2$"])
def test_text_of_ordinary_length_still_shapes(text):
    s = tw.Scene(100, 100)
    s.add_text(0, 10, text, 12.0)
    s.add_math(0, 30, text, 12.0)
    assert s.measure_text(text, 12.0) >= 0
    with pytest.raises(TypeError, match="argument 'text'"):
        s.add_text(0, 10, b"abc", 12.0)


# --- images stretched far beyond the page ---------------------------------------------

IMAGE_SCENES = {
    "wide": "s.add_image(bytes(range(64)), 4, 4, 0, 0, 1e12, 50)",
    "tall": "s.add_image(bytes(range(64)), 4, 4, 0, 0, 50, 1e12)",
    "colormapped": "s.add_colormapped_image([0.0, 0.5, 1.0, 0.2] * 4, 4, 4, 0, 1, LUT, True, "
                   "0, 0, 1e12, 50)",
    "skewed": "s.begin_group(1, 0, 1e20, 1, 0, 0); "
              "s.add_image(bytes(range(64)), 4, 4, 0, 0, 50, 50); s.end_group()",
    "skew beyond floats": "s.begin_group(1, 0, 3.5e38, 1, 0, 0); "
                          "s.add_image(bytes(range(64)), 4, 4, 0, 0, 50, 50); s.end_group()",
    "zoomed in": "s.add_image(bytes(range(64)) * 2500, 100, 400, -1e9, -1e9, 2e9, 2e9)",
}


@pytest.mark.parametrize("name", IMAGE_SCENES)
def test_images_stretched_beyond_the_page_embed_at_the_size_seen(name):
    """A 4 x 4 image over 1e12 x 50 pt was embedded as 565,685,425 x 1 px:
    the 16-Mpx cap scaled both sides and lifted the short one back to 1.
    Now what is embedded follows the part on the page."""
    sizes = run_capped(f"""
    import base64, re, zlib
    LUT = bytes(sum(([i, 255 - i, 128, 255] for i in range(256)), []))
    s = tw.Scene(100, 100)
    {IMAGE_SCENES[name]}
    svg = s.to_svg()
    pdf = s.to_pdf()
    out = []
    for m in re.finditer(r'base64,([^"]+)"', svg):
        png = base64.b64decode(m[1])
        out.append(["svg", int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")])
    for m in re.finditer(rb"/Subtype /Image /Width (\\d+) /Height (\\d+)", pdf):
        out.append(["pdf", int(m[1]), int(m[2])])
    print(json.dumps(out))
    """)
    # The page at 200 dpi is 278 px across; nothing needs more.
    for fmt, w, h in sizes:
        assert 1 <= w <= 278 * 2 and 1 <= h <= 278 * 2, (fmt, w, h)
    svg = [s[1:] for s in sizes if s[0] == "svg"]
    pdf = [s[1:] for s in sizes if s[0] == "pdf"]
    assert svg == pdf[:len(svg)]


# --- strokes stretched by a far skew --------------------------------------------------

@pytest.mark.parametrize("dash", [[4.0, 2.0], [1.0, 3.0, 2.0]])
def test_dashes_under_a_far_skew_draw_as_a_tint(dash):
    """A dashed segment 1e12 long whose width a skew of 1e20 spreads over
    the whole picture was dashed entry by entry: minutes, then MemoryError."""
    ink = run_capped(f"""
    import io
    s = tw.Scene(160, 120)
    s.begin_group(1, 0, 1e20, 1, 0, 0)
    s.add_path([(101.7, -0.2), (1e12, 15.24)], stroke_color=(20, 51, 200, 255),
               stroke_width=5.47, dash={dash!r})
    s.end_group()
    png = s.to_png(dpi=72, transparent=True)
    from PIL import Image
    print(json.dumps(sum(1 for a in Image.open(io.BytesIO(png)).getdata(3) if a)))
    """)
    assert ink > 0


@pytest.mark.parametrize("group", [(1, 0, 0, 1, 0, 0), (1.2, -0.9, 0.9, 1.2, 89.5, 10.5),
                                   (0.8, 0.6, -0.6, 0.8, 50, 10), (-1, 0, 0.3, -1, 150, 100)])
def test_raster_of_an_image_stretched_1e12_wide_matches_a_shorter_one(group):
    """The page shows only the middle of three pixels either way. Placed in
    32-bit floats, a corner 1e11 px out moved the image by thousands of
    pixels: rotated, it missed the picture altogether."""
    import io
    from PIL import Image

    def picture(w):
        s = tw.Scene(160, 120)
        s.begin_group(*group)
        s.add_image(bytes([234, 190, 95, 255, 79, 144, 7, 255, 158, 220, 13, 255]), 3, 1,
                    -w / 2, 44.6, w, 50)
        s.end_group()
        return np.asarray(Image.open(io.BytesIO(s.to_png(dpi=72, transparent=True)))).astype(int)

    near, far = picture(1e4), picture(1e12)
    assert near[..., 3].sum() > 0
    assert np.abs(near - far).max(axis=2).mean() < 0.5  # edge pixels may round apart
