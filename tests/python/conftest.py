import pytest

import morvel_native
import morvel_tables


@pytest.fixture(scope="session")
def payload():
    return morvel_tables.load_payload()


@pytest.fixture(scope="session")
def kernel(payload):
    return morvel_native.ShantenKernel(payload)
