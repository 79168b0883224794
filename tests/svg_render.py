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


def accessibility_tree(doc):
    """Chromium's accessibility tree of an SVG document opened on its own,
    as a list of (role, name, description), read through the DevTools
    protocol over --remote-debugging-pipe (NUL-separated JSON on file
    descriptors 3 and 4, no websocket)."""
    import fcntl
    import json
    import os
    import time

    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "doc.svg"
        path.write_text(doc, encoding="utf-8")
        commands_r, commands_w = os.pipe()
        results_r, results_w = os.pipe()

        def wire():
            # Out of the way first: either end may itself be 3 or 4.
            high_r = fcntl.fcntl(commands_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(results_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        proc = subprocess.Popen([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                                 "--remote-debugging-pipe", path.as_uri()],
                                pass_fds=(3, 4), preexec_fn=wire,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_r)
        os.close(results_w)
        pending = b""
        counter = iter(range(1, 1 << 30))

        def call(method, params=None, session=None):
            nonlocal pending
            ident = next(counter)
            message = {"id": ident, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            os.write(commands_w, json.dumps(message).encode() + b"\0")
            while True:
                while b"\0" not in pending:
                    chunk = os.read(results_r, 1 << 16)
                    if not chunk:
                        raise RuntimeError("chromium closed the protocol pipe")
                    pending += chunk
                raw, pending = pending.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == ident:
                    if "error" in reply:
                        raise RuntimeError(str(reply["error"]))
                    return reply["result"]

        try:
            targets = call("Target.getTargets")["targetInfos"]
            page = next(t for t in targets if t["type"] == "page")
            session = call("Target.attachToTarget",
                           {"targetId": page["targetId"], "flatten": True})["sessionId"]
            call("Accessibility.enable", session=session)
            # The page may still be the blank one, or its tree not yet built:
            # ask until the document's own nodes are there (10 s at most).
            expression = f"location.href === {json.dumps(path.as_uri())} && " \
                         "document.readyState === 'complete'"
            for _ in range(200):
                loaded = call("Runtime.evaluate", {"expression": expression}, session=session)
                nodes = call("Accessibility.getFullAXTree", session=session)["nodes"]
                roles = {(n.get("role") or {}).get("value") for n in nodes}
                if loaded["result"].get("value") is True and roles - {"RootWebArea", "none"}:
                    break
                time.sleep(0.05)
        finally:
            proc.kill()
            proc.wait()
            os.close(commands_w)
            os.close(results_r)

    def value(node, key):
        return (node.get(key) or {}).get("value")

    return [(value(n, "role"), value(n, "name"), value(n, "description")) for n in nodes]
