"""vexora: molecular graphics engine."""
from . import _engine  # noqa: F401
