import pytest

import morvel_native
import morvel_analysis


@pytest.fixture(scope="session")
def payload():
    return morvel_analysis.load_payload()


@pytest.fixture(scope="session")
def kernel(payload):
    return morvel_native.ShantenKernel(payload)


# Tests whose outcome hangs on how threads, signals or other processes are scheduled: beside
# a full machine of other test processes they could fail for want of a core, so tests/run.sh
# runs them alone after the rest. Listed here for the files that do not mark them themselves.
SERIAL = {
    "test_ranking.py": {"test_other_threads_run_while_it_works", "test_ctrl_c_stops_a_long_ranking"},
    "test_threads.py": {"test_one_solver_hammered_by_threads_answers_right_or_refuses"},
}


def pytest_configure(config):
    config.addinivalue_line("markers", "serial: run alone, not beside other test processes")


def pytest_collection_modifyitems(config, items):
    for item in items:
        if getattr(item, "originalname", item.name) in SERIAL.get(item.path.name, ()):
            item.add_marker(pytest.mark.serial)
