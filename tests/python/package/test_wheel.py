"""The wheel as a user gets it: stable-ABI only, one exported symbol, and enough on its own."""

import os
import pathlib
import shutil
import subprocess
import sys
import venv
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    given = os.environ.get("MORVEL_WHEEL")
    if given:
        return pathlib.Path(given)
    if os.environ.get("MORVEL_SANITIZED") == "1":
        # The compilers would run under the sanitizer preload too, beside the sanitized test
        # processes, some 700 MB each: enough to run a CI machine out of memory. tests/run.sh
        # tests the release wheel, built by GCC and by Clang.
        pytest.skip("the release wheel is tested by tests/run.sh, not under the sanitizer preload")
    out = tmp_path_factory.mktemp("wheel")
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "-w", out, ROOT],
                   check=True, capture_output=True)
    (found,) = out.glob("morvel_native-*.whl")
    return found


def test_wheel_is_tagged_for_the_stable_abi(wheel):
    assert "-cp310-abi3-" in wheel.name


def test_a_repaired_wheel_is_manylinux_and_vendors_nothing(wheel):
    # tests/run.sh gives the wheel auditwheel repaired; one built here keeps its linux tag.
    if "-linux_" in wheel.name:
        pytest.skip("an unrepaired wheel (MORVEL_WHEEL names the one auditwheel repaired)")
    assert "-manylinux_" in wheel.name
    with zipfile.ZipFile(wheel) as zf:
        # Grafted libraries would sit in morvel_native.libs: the extensions need only the system's.
        assert not [n for n in zf.namelist() if ".libs/" in n]


def test_wheel_passes_abi3audit(wheel):
    pytest.importorskip("abi3audit")
    result = subprocess.run([sys.executable, "-m", "abi3audit", "--strict", "--summary", wheel],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 ABI violations" in result.stdout + result.stderr


def test_wheel_extensions_export_only_their_init(wheel, tmp_path):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    with zipfile.ZipFile(wheel) as zf:
        names = sorted(n for n in zf.namelist() if n.endswith(".abi3.so"))
        assert [n.split(".")[0] for n in names] == ["morvel_analysis/_outlook", "morvel_native"]
        for name in names:
            so = pathlib.Path(zf.extract(name, tmp_path))
            listing = subprocess.run([nm, "-D", "--defined-only", so], check=True, capture_output=True,
                                     text=True).stdout
            init = "PyInit_" + pathlib.PurePosixPath(name).name.split(".")[0]
            assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == [init]


def test_wheel_alone_works_in_a_clean_virtual_environment(wheel, tmp_path):
    # Nothing of the calling environment may leak in: pip would take a morvel_native found on
    # PYTHONPATH for an installed one.
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    env = tmp_path / "env"
    venv.create(env, with_pip=True)
    python = env / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-deps", wheel],
                   check=True, capture_output=True, env=clean)
    # Run from an empty folder, so nothing but the installed wheel can be imported.
    script = ("import morvel_native, morvel_analysis\n"
              "payload = morvel_analysis.load_payload()\n"
              "k = morvel_native.ShantenKernel(payload)\n"
              "s = morvel_native.OutlookSolver(payload)\n"
              "c = [1] * 12 + [0] * 15 + [1] + [0] * 6\n"
              "print(k.shanten_counts(c, 0), s.solve(c, 0, 1, [0] * 34)[1][1] == 3 / 123)\n"
              "from morvel_analysis._outlook import DiscardRanker\n"
              "print(len(DiscardRanker(payload).rank(c[:27] + [1, 1] + [0] * 5, 0, 1, [0] * 34)))\n")
    result = subprocess.run([python, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                            env=clean)
    assert result.stdout.split() == ["0", "True", "2"], result.stderr
    command = subprocess.run([env / "bin" / "morvel-hand", "123456789m123p1z", "--draws", "1"],
                             cwd=tmp_path, capture_output=True, text=True, env=clean)
    assert command.returncode == 0 and "shanten  0 (ready)" in command.stdout
