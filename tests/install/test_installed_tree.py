"""The installed tree on its own: installed into a prefix that is then moved, so that nothing can
reach back into the source or build tree, a C++ user's program and the Python package read the
calibration file installed with them."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

BUILD_DIR = os.environ["MANIP_BUILD_DIR"]
CMAKE = os.environ["MANIP_CMAKE"]
PYTHON_SITE_DIR = os.environ["MANIP_PYTHON_SITE_INSTALL_DIR"]
CONSUMER = pathlib.Path(__file__).parent / "consumer"
# With the shipped calibration the arm standing straight up is as tall as its links together
# (the built-in lengths, which a missing file leaves, give 7.6).
SHIPPED_LINKS = json.loads((pathlib.Path(__file__).parents[2] / "manipulator_sdk" / "calibration.json")
                           .read_text(encoding="utf-8"))["link_lengths"]
HOME_HEIGHT = sum(SHIPPED_LINKS.values())
# The program of tests/install/consumer uses headers that need C++20, which it does not ask for.
# Nothing from the test's own environment: no compiler flags, no Python path.
BARE_ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}


def run(command, **kwargs):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def install_and_move(root, *install_options):
    """Installs the build into root/prefix, then moves that to root/moved, which it returns."""
    run([CMAKE, "--install", BUILD_DIR, "--prefix", root / "prefix", *install_options])
    return (root / "prefix").rename(root / "moved")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    return install_and_move(tmp_path_factory.mktemp("whole"))


@pytest.fixture(scope="module")
def installed_python_component(tmp_path_factory):
    return install_and_move(tmp_path_factory.mktemp("python"), "--component", "python")


def test_cmake_user_with_no_settings_of_its_own_reads_the_installed_calibration(installed, tmp_path):
    build = tmp_path / "build"
    run([CMAKE, "-S", CONSUMER, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={installed}"],
        env=BARE_ENVIRONMENT)
    run([CMAKE, "--build", build], env=BARE_ENVIRONMENT)
    calibration, home_step = run([build / "home_pose"], env=BARE_ENVIRONMENT, cwd=tmp_path).splitlines()
    data_dir = installed / "share" / "manipulator_desk"
    assert calibration == str(data_dir / "manipulator_sdk" / "calibration.json")
    assert home_step == f"MovePTP(x=0.0, y=0.0, z={HOME_HEIGHT!r}, phi=0.0)"


def test_package_goes_where_the_interpreter_looks_when_installed_into_its_own_prefix():
    printed = run([sys.executable, "-c",
                   "import sys, sysconfig; print(sysconfig.get_path('data'), *sys.path, sep='\\n')"],
                  env=BARE_ENVIRONMENT)
    prefix, *searched = printed.splitlines()
    assert os.path.join(prefix, PYTHON_SITE_DIR) in searched


@pytest.mark.parametrize("prefix", ["installed", "installed_python_component"])
def test_package_imports_with_the_system_interpreter_and_reads_its_calibration(prefix, request):
    prefix = request.getfixturevalue(prefix)
    site = prefix / PYTHON_SITE_DIR
    printed = run([sys.executable, "-c",
                   "import manipulator_sdk, manipulator_sdk.kinematics as k\n"
                   "print(manipulator_sdk.__file__, k.CALIBRATION_PATH, sep='\\n')\n"
                   "print(k.forward_kinematics(0, 0, 0, 0)[2])"],
                  env={**BARE_ENVIRONMENT, "PYTHONPATH": str(site)}, cwd=prefix)
    package_file, calibration, height = printed.splitlines()
    assert pathlib.Path(package_file).parent == site / "manipulator_sdk"
    assert calibration == str(site / "manipulator_sdk" / "calibration.json")
    assert float(height) == HOME_HEIGHT
