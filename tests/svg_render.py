"""Rasterises SVG documents with headless Chromium (installed by
scripts/install-deps), an SVG renderer independent of ours that honours
embedded @font-face fonts.

Every document is an <img> of its own (so that each keeps its own font
names), stacked on one page and captured in one screenshot."""

import html
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

CHROMIUM = shutil.which("chromium-headless-shell") or shutil.which("chromium")


def device_size(width_pt, height_pt, dpi):
    """The picture our raster output draws for a page: points times dpi/72."""
    return max(1, round(width_pt * dpi / 72)), max(1, round(height_pt * dpi / 72))


def page_size(doc):
    """The page size in points from the svg element's width and height."""
    m = re.search(r'<svg [^>]*width="([^"]+)pt" height="([^"]+)pt"', doc)
    return float(m.group(1)), float(m.group(2))


def render_svgs(docs, dpi):
    """Returns one RGB uint8 array per document, the size our PNG of the
    same page has at dpi."""
    scale = dpi / 96.0  # CSS pixels are 1/96 inch; the documents are in points
    sizes = [device_size(*page_size(doc), dpi) for doc in docs]
    gap = 8
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        tops, top, items = [], 0, []
        for i, doc in enumerate(docs):
            (folder / f"doc{i}.svg").write_text(doc, encoding="utf-8")
            tops.append(top)
            # Positions in CSS pixels that land on whole device pixels.
            items.append(f'<img src="doc{i}.svg" style="position:absolute;left:0;'
                         f'top:{top / scale}px">')
            top += sizes[i][1] + gap
        width = max(w for w, _ in sizes)
        page = ("<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0;"
                "background:#fff}img{display:block}</style></head><body>"
                + "".join(items) + "</body></html>")
        (folder / "page.html").write_text(page, encoding="utf-8")
        shot = folder / "shot.png"
        cmd = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
               "--force-color-profile=srgb", "--font-render-hinting=none",
               f"--force-device-scale-factor={scale}", "--virtual-time-budget=5000",
               f"--window-size={int(width / scale) + 2},{int(top / scale) + 2}",
               f"--screenshot={shot}", (folder / "page.html").as_uri()]
        run = subprocess.run(cmd, capture_output=True, text=True, timeout=240)
        if not shot.exists():
            raise RuntimeError("chromium made no screenshot: " + html.escape(run.stderr[-2000:]))
        full = np.asarray(Image.open(shot).convert("RGB"))
    return [full[t:t + h, :w] for t, (w, h) in zip(tops, sizes)]
