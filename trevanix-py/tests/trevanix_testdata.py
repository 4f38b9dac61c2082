"""Where the tests find the shared structure files.

The folder `shared/testdata` beside the checkout, or the folder named by the
environment variable TREVANIX_TESTDATA (read by the tests alone; the library
reads no environment variable).
"""

import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]


def testdata_dir():
    named = os.environ.get("TREVANIX_TESTDATA")
    if named:
        return pathlib.Path(named).resolve()
    return (ROOT.parent / "shared" / "testdata").resolve()


TESTDATA = testdata_dir()
