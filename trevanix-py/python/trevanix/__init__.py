"""trevanix: molecular structure library."""
from . import _native  # noqa: F401
