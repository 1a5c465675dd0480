"""The types users get: the stubs ship in the install, match the extensions, and make mypy
--strict pass correct use and catch misuse; the companion package is strict-clean."""

import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")
# The checks read files and signatures, which a sanitized build does not change.
pytestmark = pytest.mark.skipif(bool(os.environ.get("MORVEL_SANITIZED")), reason="nothing to sanitize")

ROOT = pathlib.Path(__file__).resolve().parents[3]
TYPING = ROOT / "tests" / "typing"
# The oldest Python the package supports, so that nothing newer slips into the annotations.
OLDEST = "3.10"


def mypy(*args, cwd, cache):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--python-version", OLDEST,
                           "--no-error-summary", "--cache-dir", str(cache / ".mypy_cache"), *args],
                          cwd=cwd, capture_output=True, text=True)


def test_the_install_carries_the_types():
    files = {str(f) for f in importlib.metadata.files("morvel_native")}
    assert {"morvel_native-stubs/__init__.pyi", "morvel_analysis/_outlook.pyi", "morvel_analysis/py.typed",
            "morvel_tables/py.typed"} <= files


def test_user_example_passes_strict(tmp_path):
    # From an empty folder, so that mypy sees the installed packages and not the checkout.
    result = mypy(str(TYPING / "example.py"), cwd=tmp_path, cache=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


MISUSE = textwrap.dedent("""
    import morvel_native
    from morvel_analysis import load_payload
    from morvel_analysis._outlook import DiscardRanker, InternalFault, Solver, Tables

    payload = load_payload()
    kernel = morvel_native.ShantenKernel(payload)
    solver = morvel_native.OutlookSolver(payload)
    ranker = DiscardRanker(payload)
    counts = [0] * 34
    morvel_native.ShantenKernel("payload")  # E: arg-type
    kernel.shanten_counts("123m", 0)  # E: arg-type
    kernel.shanten_counts(counts, 0.5)  # E: arg-type
    shanten: str = kernel.shanten_counts(counts, 0)  # E: assignment
    lowest: int = kernel.probe_shantens(counts, 0, 1)[0]  # E: assignment
    solver.solve(counts, 0, 12)  # E: call-arg
    solver.solve(counts, 0, 12, counts, players=3)  # E: call-arg
    solver.solve(counts, 0, 12, counts, beam="4")  # E: arg-type
    ready, win, extra = solver.solve(counts, 0, 12, counts)  # E: misc
    hand: str = solver.pricing_entries(counts, 0, 12)[0][0]  # E: assignment
    solver.points_curve(counts, 0, 12, counts, ["1000"])  # E: list-item
    ranker.rank(counts, 0, 12, counts, 4, None, print)  # E: call-overload
    ranker.rank(counts, 0, 12, counts, progress=len)  # E: arg-type
    kind: str = ranker.rank(counts, 0, 12, counts)[0][0]  # E: assignment
    tables = Tables(payload)
    Tables(tables)  # E: arg-type
    tables.probe_shantens(counts, 0)  # E: call-arg
    fault: Exception = InternalFault()  # E: assignment
    shared: float = Solver(tables).solve(counts, 0, 12, counts)[0][0]
    Solver(tables).points_curve(counts, 0, 12, counts, ["1000"])  # E: list-item
    DiscardRanker(tables).rank(counts, 0, 12, counts, progress=len)  # E: arg-type
    after: str = Solver(tables).outlook(counts, 0, 12, counts)[1]  # E: assignment
    rows = DiscardRanker(tables).rank(counts, 0, 12, counts, after_draw=True)
    probe: str = rows[0][3]  # E: assignment
""")


def test_misuse_is_caught(tmp_path):
    # Each marked line, and only those, must be an error of that code: stubs that said Any
    # anywhere, or that mypy did not find, would let some through or fail elsewhere.
    (tmp_path / "misuse.py").write_text(MISUSE)
    result = mypy("misuse.py", cwd=tmp_path, cache=tmp_path)
    expected = {(n, m.group(1)) for n, line in enumerate(MISUSE.splitlines(), 1)
                if (m := re.search(r"# E: (\S+)", line))}
    found = set(re.findall(r"^misuse\.py:(\d+): error: .*\[([a-z-]+)\]$", result.stdout, re.M))
    assert {(int(n), code) for n, code in found} == expected, result.stdout + result.stderr


def test_stubs_match_the_extensions(tmp_path):
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "morvel_native", "morvel_analysis._outlook"],
                            cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_companion_package_passes_strict(tmp_path):
    # The checkout's sources (found first from their own folder), with the installed stubs for
    # the native module; the optional extras the package imports must be installed for their
    # types to be known.
    result = mypy("-p", "morvel_analysis", "-p", "morvel_tables", cwd=ROOT / "src", cache=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
