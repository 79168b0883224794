"""Builds the reference pages of _tarnwick_core into a folder (default
build/docs): the conventions page first, then the module reference.

    python docs/build.py [OUT_DIR]

pdoc renders the module: it reads the doc strings from the built extension
and the types from its installed stub (_tarnwick_core.pyi). The conventions
page is docs/conventions.md, rendered by pdoc as a page of its own, so the
names it mentions in backticks link into the reference.
"""
import sys
import types
import warnings
from pathlib import Path

import pdoc
import pdoc.doc
import pdoc.render

import _tarnwick_core as tw

HERE = Path(__file__).resolve().parent


def build(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    pdoc.render.configure(docformat="markdown", footer_text=f"tarnwick core {tw.__version__}",
                          search=True, show_source=False)
    conventions = types.ModuleType("conventions", (HERE / "conventions.md").read_text("utf-8"))
    modules = {
        "conventions": pdoc.doc.Module(conventions),
        "_tarnwick_core": pdoc.doc.Module(tw),
    }
    for name, module in modules.items():
        (out / f"{name}.html").write_text(pdoc.render.html_module(module, modules), "utf-8")
    # The front page is the conventions page (pdoc's own index leaves out
    # modules whose names start with an underscore).
    (out / "index.html").write_text((out / "conventions.html").read_text("utf-8"), "utf-8")
    (out / "search.js").write_text(pdoc.render.search_index(modules), "utf-8")


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parent / "build" / "docs"
    # A docs build that warns is a failed build: a missing stub, an unreadable
    # annotation or a broken cross-reference all surface as warnings.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        build(out)
    print(f"reference pages written to {out.resolve()}/index.html")


if __name__ == "__main__":
    main()
