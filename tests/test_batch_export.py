"""Batch export (examples/batch_export.py): the same figures, byte for byte,
serially, on threads, on fork and spawn process pools and on dask.distributed
worker processes."""

import io
import os
import sys
from pathlib import Path

import pytest
from PIL import Image
from pypdf import PdfReader

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
import batch_export  # noqa: E402

pytest.importorskip("dask.distributed")


def test_every_way_gives_the_same_bytes():
    seeds = list(range(1, 41))
    trim = os.environ.get("MALLOC_TRIM_THRESHOLD_")
    ways = batch_export.all_ways(seeds, 2)
    assert [w.name.split(" (")[0] for w in ways] == [
        "serial", "threads", "multiprocessing fork", "multiprocessing spawn",
        "dask.distributed LocalCluster"]
    for way in ways:
        assert len(way.digests) == len(seeds)
        assert way.digests == ways[0].digests, way.name
    # Each data set draws its own picture.
    assert len({png for png, _pdf, _, _ in ways[0].digests}) == len(seeds)
    # dask's workers got no malloc trim setting, and none was left behind for
    # the processes started after them (the matplotlib pool it is compared to).
    assert os.environ.get("MALLOC_TRIM_THRESHOLD_") == trim


def test_a_batch_figure_is_a_real_png_and_pdf(tmp_path):
    batch_export.serial([7, 8], out=tmp_path)
    png = (tmp_path / "line_00007.png").read_bytes()
    with Image.open(io.BytesIO(png)) as im:
        assert im.size == (1280, 960)
        assert len(im.convert("RGB").getcolors(1 << 16) or range(1 << 16)) > 16
    reader = PdfReader(tmp_path / "line_00007.pdf")
    assert len(reader.pages) == 1
    assert "Damped oscillations" in reader.pages[0].extract_text()
    assert (tmp_path / "line_00007.png").read_bytes() != (tmp_path / "line_00008.png").read_bytes()
