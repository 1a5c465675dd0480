"""The installed extensions are stable-ABI modules that export only their init functions, and
python started in a clone imports them as installed, not the clone's sources."""

import pathlib
import shutil
import subprocess
import sys

import pytest

import morvel_native
from morvel_analysis import _outlook


@pytest.mark.parametrize("module", [morvel_native, _outlook])
def test_module_is_built_for_the_stable_abi(module):
    assert module.__file__.endswith(".abi3.so")


@pytest.mark.parametrize("module, init", [(morvel_native, "PyInit_morvel_native"), (_outlook, "PyInit__outlook")])
def test_only_the_init_function_is_exported(module, init):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", module.__file__],
                             check=True, capture_output=True, text=True).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == [init]


ROOT = pathlib.Path(__file__).resolve().parents[3]


def test_python_started_in_the_clone_runs_the_installed_packages():
    # The sources live under src/, so the clone's root, first on sys.path, holds no package of
    # the same name without the compiled parts.
    script = ("import morvel_analysis, morvel_analysis._outlook, morvel_tables\n"
              "for m in (morvel_analysis, morvel_analysis._outlook, morvel_tables): print(m.__file__)")
    found = subprocess.run([sys.executable, "-c", script], cwd=ROOT, check=True, capture_output=True,
                           text=True).stdout.split()
    assert len(found) == 3 and not any(pathlib.Path(f).is_relative_to(ROOT / "src") for f in found), found
    command = subprocess.run([sys.executable, "-m", "morvel_analysis", "123m456p789s1122z3m", "--draws", "2"],
                             cwd=ROOT, capture_output=True, text=True)
    assert command.returncode == 0 and "shanten  0 (ready)" in command.stdout, command.stderr
