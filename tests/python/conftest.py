import pytest

import morvel_native
import morvel_analysis


@pytest.fixture(scope="session")
def payload():
    return morvel_analysis.load_payload()


@pytest.fixture(scope="session")
def kernel(payload):
    return morvel_native.ShantenKernel(payload)
