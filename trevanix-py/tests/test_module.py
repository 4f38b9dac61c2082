import trevanix
import trevanix._native as native
import vexora._engine


def test_native_module_reports_the_catalogue():
    assert native.CATALOGUE_SIZE == 98
    assert trevanix._native is native


def test_engine_module_imports():
    assert vexora._engine.__name__ == "vexora._engine"
