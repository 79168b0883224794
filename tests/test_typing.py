"""The typed surface: the installed stub matches the built module (stubtest),
the gallery type-checks against it, and every entry point documents itself.

A new example in examples/ is checked as it is: `mypy --strict` runs over
the whole folder, so its functions need annotations (see gallery.py for
the small helpers that narrow optional results)."""
import filecmp
import inspect
import subprocess
import sys
import sysconfig
import tomllib
from pathlib import Path

import pytest

import _tarnwick_core as tw

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "binding" / "_tarnwick_core.pyi"
ALLOWLIST = ROOT / "tests" / "stubtest-allowlist.txt"


def public_callables():
    for name, obj in vars(tw).items():
        if name.startswith("_"):
            continue
        yield name, obj
        if isinstance(obj, type):
            for m, member in vars(obj).items():
                if not m.startswith("_"):
                    yield f"{name}.{m}", member


def test_version_comes_from_pyproject():
    with open(ROOT / "pyproject.toml", "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    assert tw.__version__ == version


def test_every_entry_point_has_a_signature_and_prose():
    for name, obj in public_callables():
        doc = obj.__doc__ or ""
        paragraphs = [p for p in doc.split("\n\n") if p.strip()]
        assert paragraphs, name
        assert "[`" not in doc and "`]" not in doc, name  # no link markup in plain text
        if callable(obj) and not isinstance(obj, type) or name == "Scene":
            assert len(paragraphs) >= 2, f"{name}: one line only"
            for p in inspect.signature(obj).parameters.values():
                assert p.default is not Ellipsis, f"{name}({p.name}=...)"
    assert inspect.signature(tw.Scene.add_text).parameters["color"].default == (0, 0, 0, 255)


def test_passing_the_shown_colour_default_changes_nothing():
    a, b = tw.Scene(60, 20), tw.Scene(60, 20)
    a.add_text(2, 14, "Ag", 12.0)
    b.add_text(2, 14, "Ag", 12.0, (0, 0, 0, 255))
    assert a.to_png(dpi=72) == b.to_png(dpi=72)


def test_stub_is_installed_for_ides_and_for_mypy():
    site = Path(sysconfig.get_paths()["platlib"])
    assert filecmp.cmp(site / "_tarnwick_core.pyi", STUB, shallow=False)
    assert filecmp.cmp(site / "_tarnwick_core-stubs" / "__init__.pyi", STUB, shallow=False)
    assert (site / "_tarnwick_core-stubs" / "py.typed").exists()


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    # One cache for the module's runs: numpy's stubs are read once.
    return tmp_path_factory.mktemp("mypy-cache")


def run_mypy_tool(args, cache=None):
    cache_args = ["--cache-dir", str(cache)] if cache else []
    proc = subprocess.run([sys.executable, "-m", *args, *cache_args],
                          capture_output=True, text=True, cwd=ROOT, timeout=600)
    return proc.returncode, proc.stdout + proc.stderr


def test_stubtest_finds_no_difference():
    rc, out = run_mypy_tool(["mypy.stubtest", "_tarnwick_core", "--allowlist", str(ALLOWLIST)])
    assert rc == 0, out


def test_gallery_type_checks_strictly(mypy_cache):
    rc, out = run_mypy_tool(["mypy", "--strict", "examples"], mypy_cache)
    assert rc == 0, out


def test_strict_checking_catches_a_misuse(tmp_path, mypy_cache):
    # The stub is really what mypy reads: a wrong name and a float colour fail.
    bad = tmp_path / "bad.py"
    bad.write_text("import _tarnwick_core as tw\n"
                   "s = tw.Scene(10, 10)\n"
                   "s.add_path([(0.0, 0.0)], cap='buttt')\n"
                   "s.add_path([(0.0, 0.0)], fill_color=(1.0, 0.0, 0.0, 1.0))\n")
    rc, out = run_mypy_tool(["mypy", "--strict", str(bad)], mypy_cache)
    assert rc == 1
    assert "bad.py:3: error" in out and "bad.py:4: error" in out, out
