import pytest

from trevanix_testdata import TESTDATA


@pytest.fixture(scope="session")
def testdata():
    return TESTDATA
