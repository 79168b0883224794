import pytest

import _tarnwick_core as tw


@pytest.fixture(params=["sans", "stix"])
def fontset(request):
    """Each math font set in turn; "sans" is put back afterwards."""
    tw.set_mathtext_fontset(request.param)
    yield request.param
    tw.set_mathtext_fontset("sans")


@pytest.fixture
def stix():
    tw.set_mathtext_fontset("stix")
    yield "stix"
    tw.set_mathtext_fontset("sans")
