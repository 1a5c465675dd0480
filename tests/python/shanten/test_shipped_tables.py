"""The shipped payload is exactly what the table generator writes."""

import os
import pathlib
import shutil
import subprocess

import pytest

import morvel_analysis

ROOT = pathlib.Path(__file__).resolve().parents[3]


@pytest.fixture(scope="module")
def make_tables(tmp_path_factory):
    given = os.environ.get("MORVEL_MAKE_TABLES")
    if given:
        return pathlib.Path(given)
    if shutil.which("cmake") is None:
        pytest.fail("cmake is needed to build the table generator")
    build = tmp_path_factory.mktemp("tools")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DMORVEL_BUILD_EXTENSION=OFF",
                    "-DMORVEL_BUILD_TOOLS=ON", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "make_tables"], check=True,
                   capture_output=True)
    return build / "make_tables"


def test_regenerated_payload_is_byte_identical(make_tables, tmp_path):
    out = tmp_path / "shanten_blocks.bin"
    subprocess.run([make_tables, out], check=True, capture_output=True)
    assert out.read_bytes() == morvel_analysis.load_payload()


def test_shipped_payload_shape():
    data = morvel_analysis.load_payload()
    assert data[:4] == b"MSBT"
    assert len(data) == 10 * data[4] + 5 + 5**9 + 5**7
    # Every block state is priced: the generator leaves no gaps.
    assert 255 not in data[5 + 10 * data[4]:]


def test_generator_needs_an_output_path(make_tables):
    result = subprocess.run([make_tables], capture_output=True, text=True)
    assert result.returncode == 2 and "usage" in result.stderr
