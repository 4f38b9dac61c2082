import vexora
import vexora._engine as engine


def test_engine_module_is_the_package_submodule():
    assert engine.__name__ == "vexora._engine"
    assert vexora._engine is engine


def test_the_webgpu_library_is_found_in_the_wgpu_package_without_importing_it():
    import subprocess
    import sys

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
