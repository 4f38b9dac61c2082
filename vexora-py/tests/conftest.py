import pytest

import trevanix._native as native
import vexora._engine as engine
from trevanix_testdata import TESTDATA


class OpenedRenderer:
    """The one renderer of the test run (opening a device is the costly
    part), with what it answered before it drew anything."""

    def __init__(self):
        self.scene = engine.Scene(native.read(str(TESTDATA / "1aki.cif")))
        self.renderer = engine.Renderer()
        self.first_explain = self.renderer.explain(self.scene)
        self.first_pick = self.renderer.pick(0, 0)


@pytest.fixture(scope="session")
def opened_renderer():
    return OpenedRenderer()
