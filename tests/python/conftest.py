import os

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


# Files whose tests look only at what Python code does with the native answers (the commands,
# the documents, result objects, typing) or at the binding's reference counts and memory, which
# another compiler's build of the same code cannot change. With MORVEL_TEST_SCOPE=compiler,
# as CI runs the suite built by its other compilers, they are left out.
COMPILER_INDEPENDENT = {
    "test_analysis.py", "test_cli.py", "test_dict_forms.py", "test_docs.py", "test_package.py",
    "test_resources.py", "test_result_objects.py", "test_scoring_example.py", "test_types.py",
    "test_api.py", "test_page.py", "test_hand_changes_reference.py", "test_logs.py", "test_review_view.py",
}


def pytest_ignore_collect(collection_path, config):
    if os.environ.get("MORVEL_TEST_SCOPE") == "compiler" and collection_path.name in COMPILER_INDEPENDENT:
        return True
    return None


def pytest_configure(config):
    config.addinivalue_line("markers", "serial: run alone, not beside other test processes")


def pytest_collection_modifyitems(config, items):
    for item in items:
        if getattr(item, "originalname", item.name) in SERIAL.get(item.path.name, ()):
            item.add_marker(pytest.mark.serial)
