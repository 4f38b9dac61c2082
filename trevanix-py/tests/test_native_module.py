import trevanix
import trevanix._native as native


def test_native_module_reports_the_catalogue():
    assert native.CATALOGUE_SIZE == 98
    assert trevanix._native is native
