import importlib.util
import subprocess
import sys

import pytest

import vexora
import vexora._engine as engine

EXCEPTIONS = ["VexoraError", "SpecError", "RevisionConflict"]
VISUAL_CLASSES = [
    "ScalarExpr", "ScalarParameter", "VectorExpr", "VectorParameter", "BoolExpr", "ColorExpr",
    "ColorParameter", "VisualStyle",
]
VISUAL_FUNCTIONS = [
    "scalar", "property", "parameter", "vector", "vector_property", "vector_parameter",
    "color_parameter", "state", "color", "ramp", "where", "style",
]
DOCUMENT_CLASSES = ["Representation", "SceneSpec", "ScenePatch"]
ID_CLASSES = [
    "RepresentationId", "StructureId", "VolumeId", "AnnotationId", "MeasurementId",
    "ScientificInteractionId", "TrajectoryId",
]
AUTHORING_CLASSES = ["ColorSpec", "RenderProfile", "Camera", "ScalarProperty"]
# Each submodule with its functions in the order of addition.
SUBMODULES = {
    "color": ["element", "chain", "residue", "secondary_structure", "uniform", "property"],
    "profile": ["interactive", "publication", "adaptive"],
    "visual": VISUAL_FUNCTIONS,
    "rep": [
        "cartoon", "ball_and_stick", "spacefill", "licorice", "lines", "points", "surface",
        "nucleic_acid", "bases", "base_pairs", "glycan",
    ],
}


def test_engine_module_is_the_package_submodule():
    assert engine.__name__ == "vexora._engine"
    assert vexora._engine is engine
    assert engine.__doc__ == ""


def test_all_lists_every_addition_in_order():
    names = engine.__all__
    assert engine.__version__ == "0.1.0"
    assert names[:16] == [
        "__version__", *EXCEPTIONS, *DOCUMENT_CLASSES, "Scene", *ID_CLASSES, "SceneTransaction",
    ]
    start = names.index("ColorSpec")
    assert names[start : start + 9] == [
        *AUTHORING_CLASSES, "color", "profile", "PickResult", "Image", "Renderer",
    ]
    assert len(names) == 49
    start = names.index("ScalarExpr")
    assert names[start : start + 9] == [*VISUAL_CLASSES, "visual"]
    assert names.index("ScenePatch") < names.index("ColorSpec") < names.index("ScalarExpr")
    assert names[-1] == "rep"
    assert len(set(names)) == len(names)
    for name in names:
        assert hasattr(engine, name), name


def test_exception_hierarchy():
    assert engine.VexoraError.__bases__ == (Exception,)
    for name in EXCEPTIONS:
        cls = getattr(engine, name)
        assert cls.__name__ == name
        assert cls.__module__ == "_engine"
        assert cls.__doc__ is None
    assert engine.SpecError.__bases__ == (engine.VexoraError,)
    assert engine.RevisionConflict.__bases__ == (engine.VexoraError,)


@pytest.mark.parametrize("name", SUBMODULES)
def test_submodules_are_attribute_only(name):
    submodule = getattr(engine, name)
    assert submodule.__name__ == name
    assert submodule.__all__ == SUBMODULES[name]
    for function in SUBMODULES[name]:
        assert getattr(submodule, function).__name__ == function
    # Documentation is the text signature alone.
    for function in SUBMODULES[name]:
        assert getattr(submodule, function).__doc__ is None, function
    assert name not in sys.modules
    assert f"vexora._engine.{name}" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(f"vexora._engine.{name}")


def test_classes_live_on_the_module_not_on_submodules():
    for name in VISUAL_CLASSES + AUTHORING_CLASSES + DOCUMENT_CLASSES:
        assert isinstance(getattr(engine, name), type), name
        assert not hasattr(engine.visual, name), name
        assert not hasattr(engine.color, name), name


def test_a_second_module_object_shares_the_classes_and_exceptions():
    # Each module object is filled by its own execution step; what the step
    # adds that is process-wide must be the same object in both.
    spec = importlib.util.find_spec("vexora._engine")
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(second)
    assert second is not engine
    assert second.__all__ == engine.__all__
    for name in EXCEPTIONS + DOCUMENT_CLASSES + ["Scene"] + ID_CLASSES + AUTHORING_CLASSES + (
        VISUAL_CLASSES
    ):
        assert getattr(second, name) is getattr(engine, name), name
    assert second.visual is not engine.visual
    # An object of one module is accepted by the functions of the other.
    assert second.visual.style(color=engine.visual.color((1, 2, 3))).stable_hash() == (
        engine.visual.style(color=(1, 2, 3)).stable_hash()
    )


def test_a_failed_addition_fails_the_import_and_keeps_what_was_added():
    spec = importlib.util.find_spec("vexora._engine")
    broken = importlib.util.module_from_spec(spec)
    broken.__all__ = ("__version__",)
    with pytest.raises(TypeError, match="__all__"):
        spec.loader.exec_module(broken)
    assert not hasattr(broken, "__version__")
    assert not hasattr(broken, "visual")


def test_classes_cannot_be_called():
    made_by_the_engine = VISUAL_CLASSES + ["Representation", "ColorSpec", "RenderProfile", "ScalarProperty"]
    for name in made_by_the_engine:
        with pytest.raises(TypeError, match="cannot create"):
            getattr(engine, name)()


def test_the_webgpu_library_is_found_in_the_wgpu_package_without_importing_it():
    probe = (
        "import sys, vexora\n"
        "print(vexora._WGPU_LIBRARY)\n"
        "print('wgpu' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True, cwd="/")
    path, imported = out.stdout.splitlines()
    assert path.endswith("/wgpu/resources/libwgpu_native-release.so"), path
    assert imported == "False"
    import pathlib

    assert pathlib.Path(path).is_file()
