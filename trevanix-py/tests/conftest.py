import pathlib

import pytest

TESTDATA = pathlib.Path("/work/shared/testdata")


@pytest.fixture(scope="session")
def testdata():
    return TESTDATA
