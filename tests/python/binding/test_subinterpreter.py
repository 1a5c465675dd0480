"""Both extensions refuse sub-interpreters and only them: the main interpreter imports them
whichever interpreter asked first."""

import json
import subprocess
import sys
import textwrap

import pytest

# Runs in a fresh process, so that a sub-interpreter is the first to ask for the modules.
# Legacy (shared-GIL) sub-interpreters are used where there is a choice: isolated ones refuse
# single-phase modules before the module's own init runs, which would test CPython instead.
SCRIPT = textwrap.dedent("""
    import importlib.machinery, json, os

    try:
        import _interpreters as api
        def create():
            return api.create("legacy")
    except ImportError:
        import _xxsubinterpreters as api
        def create():
            return api.create(isolated=False)

    # The companion's extension is loaded from its file: importing it by name would import
    # its package, and with it morvel_native, first.
    package = importlib.machinery.PathFinder.find_spec("morvel_analysis")
    folder = package.submodule_search_locations[0]
    (outlook_file,) = [os.path.join(folder, "_outlook" + suffix) for suffix in importlib.machinery.EXTENSION_SUFFIXES
                       if os.path.exists(os.path.join(folder, "_outlook" + suffix))]

    ATTEMPT = '''
    import importlib.util
    try:
        if {module!r} == "morvel_native":
            import morvel_native
        else:
            spec = importlib.util.spec_from_file_location({module!r}, {path!r})
            importlib.util.module_from_spec(spec)
    except ImportError as e:
        outcome = "ImportError: " + str(e)
    else:
        outcome = "imported"
    with open({out!r}, "w") as f:
        f.write(outcome)
    '''

    def in_sub_interpreter(module):
        out = os.path.abspath(module + ".outcome")  # the working folder is the test's own
        sub = create()
        try:
            api.run_string(sub, ATTEMPT.format(module=module, path=outlook_file, out=out))
        finally:
            api.destroy(sub)
        with open(out) as f:
            return f.read()

    modules = ["morvel_native", "morvel_analysis._outlook"]
    result = {"first": [in_sub_interpreter(m) for m in modules]}

    import morvel_native, morvel_analysis
    from morvel_analysis._outlook import DiscardRanker
    payload = morvel_analysis.load_payload()
    ready = [1] * 12 + [0] * 15 + [1] + [0] * 6
    result["main"] = [morvel_native.ShantenKernel(payload).shanten_counts(ready, 0),
                      len(DiscardRanker(payload).rank(ready[:27] + [1, 1] + [0] * 5, 0, 1, [0] * 34))]
    result["after"] = [in_sub_interpreter(m) for m in modules]
    print(json.dumps(result))
""")


def have_sub_interpreters():
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            __import__(name)
            return True
        except ImportError:
            pass
    return False


@pytest.mark.skipif(not have_sub_interpreters(), reason="this interpreter offers no sub-interpreters")
def test_only_sub_interpreters_are_refused(tmp_path):
    # Away from the checkout, whose morvel_analysis folder lacks the built extension.
    run = subprocess.run([sys.executable, "-c", SCRIPT], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    refusals = ["ImportError: morvel_native does not support sub-interpreters",
                "ImportError: morvel_analysis._outlook does not support sub-interpreters"]
    assert result["first"] == refusals
    assert result["main"] == [0, 2]
    assert result["after"] == refusals
