"""The installed extension is one stable-ABI module that exports only its init function."""

import shutil
import subprocess

import pytest

import morvel_native


def test_module_is_built_for_the_stable_abi():
    assert morvel_native.__file__.endswith(".abi3.so")


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", morvel_native.__file__],
                             check=True, capture_output=True, text=True).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_morvel_native"]
