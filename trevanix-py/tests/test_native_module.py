import trevanix
import trevanix._native as native


def test_native_module_is_the_package_submodule():
    assert native.__name__ == "trevanix._native"
    assert trevanix._native is native
