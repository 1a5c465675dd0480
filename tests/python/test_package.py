"""The installed extensions are stable-ABI modules that export only their init functions."""

import shutil
import subprocess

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
