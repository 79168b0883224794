"""The gallery's web page: every picture it shows loads in headless Chromium
and none is blank.

The gallery is drawn once, into a temporary folder, and served from the
loopback address (the browser reads the pictures back through a canvas,
which it allows for pictures of the page's own origin)."""

import functools
import html
import http.server
import json
import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from svg_render import CHROMIUM

ROOT = Path(__file__).resolve().parent.parent

pytestmark = pytest.mark.skipif(CHROMIUM is None, reason="needs chromium-headless-shell")

# Appended to a copy of index.html: once every picture has loaded (or
# failed), each one is drawn into a canvas and its distinct pixel values
# counted; the findings go into the document as JSON.
CHECK = """
<script>
window.addEventListener("load", () => {
  const found = [];
  for (const img of document.images) {
    const r = {src: img.getAttribute("src"), loaded: img.complete && img.naturalWidth > 0,
               distinct: 0};
    if (r.loaded) {
      const w = Math.min(img.naturalWidth, 400);
      const h = Math.max(1, Math.round(img.naturalHeight * w / img.naturalWidth));
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0, w, h);
      const d = g.getImageData(0, 0, w, h).data;
      const seen = new Set();
      for (let i = 0; i < d.length && seen.size < 16; i += 4)
        seen.add(((d[i] << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3]) >>> 0);
      r.distinct = seen.size;
    }
    found.push(r);
  }
  const pre = document.createElement("pre");
  pre.id = "check";
  pre.textContent = JSON.stringify(found);
  document.body.appendChild(pre);
});
</script>
"""


@pytest.fixture(scope="module")
def gallery(tmp_path_factory):
    out = tmp_path_factory.mktemp("gallery")
    subprocess.run([sys.executable, str(ROOT / "examples" / "gallery.py"), str(out)],
                   check=True, capture_output=True, timeout=1200)
    return out


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def browser_findings(folder):
    page = (folder / "index.html").read_text(encoding="utf-8")
    assert "</body>" in page
    (folder / "check.html").write_text(page.replace("</body>", CHECK + "</body>"),
                                       encoding="utf-8")
    handler = functools.partial(QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/check.html"
        run = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                              "--virtual-time-budget=60000", "--dump-dom", url],
                             capture_output=True, text=True, timeout=300)
    finally:
        server.shutdown()
        server.server_close()
    m = re.search(r'<pre id="check">(.*?)</pre>', run.stdout, re.S)
    assert m, "the page's check did not run: " + run.stderr[-2000:]
    return json.loads(html.unescape(m.group(1)))


def test_index_shows_every_figure_in_every_format(gallery):
    sys.path.insert(0, str(ROOT / "examples"))
    try:
        import gallery as gallery_module
    finally:
        sys.path.remove(str(ROOT / "examples"))
    findings = browser_findings(gallery)
    by_src = {f["src"]: f for f in findings}
    expected = ["wave.gif", "wave_apng.png"]
    for name, _build, _options in gallery_module.FIGURES:
        expected += [f"{name}.png", f"{name}.svg", f"{name}_pdf.png"]
    assert sorted(by_src) == sorted(expected)
    broken = [src for src, f in by_src.items() if not f["loaded"]]
    assert broken == []
    blank = [src for src, f in by_src.items() if f["distinct"] < 2]
    assert blank == []
    # Each PDF is linked from the page, next to its rendered picture.
    page = (gallery / "index.html").read_text(encoding="utf-8")
    for name, _build, _options in gallery_module.FIGURES:
        assert f'href="{name}.pdf"' in page
        assert (gallery / f"{name}.pdf").read_bytes().startswith(b"%PDF-")
