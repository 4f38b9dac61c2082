"""vexora: molecular graphics engine."""
import importlib.util as _importlib_util
import pathlib as _pathlib

from . import _engine  # noqa: F401


def _wgpu_library():
    """The WebGPU library shipped inside the installed `wgpu` package.

    Found from the package's location without importing it, so loading vexora
    never runs wgpu's own start-up; None when wgpu is not installed.
    """
    spec = _importlib_util.find_spec("wgpu")
    if spec is None or not spec.submodule_search_locations:
        return None
    for folder in spec.submodule_search_locations:
        candidate = _pathlib.Path(folder, "resources", "libwgpu_native-release.so")
        if candidate.is_file():
            return candidate
    return None


# Where the engine loads WebGPU from; resolved once, when the package loads.
_WGPU_LIBRARY = _wgpu_library()
