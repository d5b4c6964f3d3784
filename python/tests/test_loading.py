"""Finding the library: the environment variable, the installed copy, the soname, the build
folder of a checkout; and the package as cmake --install lays it out.

Catches: a silent fallback from an explicit path, an ImportError that does not say where it
looked, an installed package that cannot find the library installed with it.
"""

import ctypes
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import SOURCE

PACKAGE = SOURCE / "python" / "tarvek"
SONAME = "libTarvek64.so.5"


def _soname_loads():
    try:
        ctypes.CDLL(SONAME)
    except OSError:
        return False
    return True


@pytest.fixture
def simulated(bus, monkeypatch):
    """The simulated bus and temporary stores for a library loaded by the test itself."""
    monkeypatch.setenv("TARVEK_SIMULATION", str(bus.path))
    monkeypatch.setenv("TARVEK_MACHINE_REGISTRY", str(bus.machine))
    monkeypatch.setenv("TARVEK_USER_REGISTRY", str(bus.user))
    return bus


def test_the_variables_library_is_loaded(simulated):
    path = os.environ.get("TARVEK64_LIBRARY")
    if not path:
        pytest.skip("TARVEK64_LIBRARY is not set (CTest sets it)")
    import tarvek

    assert tarvek.library_path() == path
    assert len(tarvek.instruments()) == 4


def test_an_explicit_path_that_does_not_load_is_an_import_error(simulated, monkeypatch, tmp_path):
    missing = tmp_path / "nowhere" / SONAME
    monkeypatch.setenv("TARVEK64_LIBRARY", str(missing))
    with pytest.raises(ImportError) as raised:
        import tarvek  # noqa: F401
    assert f"TARVEK64_LIBRARY={missing}" in str(raised.value)


def test_no_library_anywhere_says_where_it_looked(simulated, monkeypatch, tmp_path):
    if _soname_loads():
        pytest.skip(f"an installed {SONAME} is on the loader's path")
    # A copy of the package outside any checkout and without an installed library.
    shutil.copytree(PACKAGE, tmp_path / "tarvek")
    monkeypatch.delenv("TARVEK64_LIBRARY", raising=False)
    monkeypatch.syspath_prepend(str(tmp_path))
    with pytest.raises(ImportError) as raised:
        import tarvek  # noqa: F401
    message = str(raised.value)
    assert f"soname through the dynamic loader: {SONAME}" in message
    assert "set TARVEK64_LIBRARY" in message


def test_the_checkouts_build_folder_is_the_last_resort(simulated, monkeypatch):
    build = os.environ.get("TARVEK_PYTHON_BUILD_DIR")
    if not build:
        pytest.skip("TARVEK_PYTHON_BUILD_DIR is not set (CTest sets it)")
    if _soname_loads():
        pytest.skip(f"an installed {SONAME} is found first")
    monkeypatch.delenv("TARVEK64_LIBRARY")
    monkeypatch.setenv("TARVEK_BUILD_DIR", build)
    import tarvek

    assert tarvek.library_path() == str(Path(build) / "lib" / SONAME)


def _cache_value(build, name):
    text = (Path(build) / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:\w+=(.*)$", text, re.M).group(1)


def test_cmake_install_lays_out_a_package_that_finds_its_library(simulated, tmp_path):
    build = os.environ.get("TARVEK_PYTHON_BUILD_DIR")
    if not build:
        pytest.skip("TARVEK_PYTHON_BUILD_DIR is not set (CTest sets it)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True, timeout=60)
    site = prefix / _cache_value(build, "TARVEK_PYTHON_DIR")
    installed = {path.name for path in (site / "tarvek").iterdir()}
    assert {path.name for path in PACKAGE.glob("*.py")} | {"py.typed", "_install_location.py"} == installed
    # The library component installs the library under the prefix's libdir; put it there.
    library = prefix / _cache_value(build, "CMAKE_INSTALL_LIBDIR") / SONAME
    library.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(os.environ["TARVEK64_LIBRARY"], library)
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("TARVEK64_LIBRARY", "PYTHONPATH", "TARVEK_BUILD_DIR")}
    environment["PYTHONPATH"] = str(site)
    shown = subprocess.run(
        [sys.executable, "-c", "import tarvek; print(tarvek.library_path()); print(len(tarvek.instruments()))"],
        check=True, capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=60,
    ).stdout.split()
    assert shown == [str(library.resolve()), "4"]
