"""`make docs` builds warning-free reference pages in which every public name
has an entry and every link inside the pages leads somewhere."""
import html
import re
import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import urlsplit

import pytest

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        for key in ("href", "src"):
            if a.get(key):
                self.links.append(a[key])


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    out = tmp_path_factory.mktemp("docs")
    proc = subprocess.run([sys.executable, str(ROOT / "docs" / "build.py"), str(out)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stderr == "", proc.stderr  # warning-free
    parsed = {}
    for f in out.glob("*.html"):
        page = Page()
        page.feed(f.read_text("utf-8"))
        parsed[f.name] = page
    return out, parsed


def test_every_public_name_has_an_entry(pages):
    _, parsed = pages
    ids = parsed["_tarnwick_core.html"].ids
    names = []
    for name, obj in vars(tw).items():
        if name.startswith("_"):
            continue
        names.append(name)
        if isinstance(obj, type):
            names += [f"{name}.{m}" for m in vars(obj) if not m.startswith("_")]
    missing = [n for n in names if n not in ids]
    assert not missing
    assert len(names) > 80


def test_no_link_is_broken(pages):
    out, parsed = pages
    checked = 0
    for name, page in parsed.items():
        for link in page.links:
            parts = urlsplit(link)
            if parts.scheme or parts.netloc:  # outside links are not followed
                continue
            target = parts.path or name
            assert (out / target).exists(), f"{name}: {link}"
            if parts.fragment and target.endswith(".html"):
                assert parts.fragment in parsed[target].ids, f"{name}: {link}"
            checked += 1
    assert checked > 100


def test_conventions_come_first_and_link_into_the_reference(pages):
    out, parsed = pages
    assert (out / "index.html").read_bytes() == (out / "conventions.html").read_bytes()
    links = parsed["conventions.html"].links
    for anchor in ("Scene", "Scene.begin_group", "colormap_rgba_lut", "map_colors"):
        assert f"_tarnwick_core.html#{anchor}" in links, anchor
    text = (out / "conventions.html").read_text("utf-8")
    for heading in ("Coordinates", "Colours and LUTs", "Scales and norms", "Threads and borrows",
                    "Fonts and the math font sets", "The error model"):
        assert heading in text


def test_types_come_from_the_stub(pages):
    out, _ = pages
    text = html.unescape(re.sub(r"<[^>]+>", "", (out / "_tarnwick_core.html").read_text("utf-8")))
    assert "cap: Literal['butt', 'round', 'square'] = 'butt'" in text
    assert "-> tuple[float, float] | None" in text
