import vexora
import vexora._engine as engine


def test_engine_module_is_the_package_submodule():
    assert engine.__name__ == "vexora._engine"
    assert vexora._engine is engine
