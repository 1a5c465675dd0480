"""The interpreter exits cleanly while a daemon thread is inside `DiscardRanker.rank`.

Such a thread is ended by the interpreter when it takes the lock back during finalization
(pthread_exit, whose forced unwind runs through the ranker's frames); the process must still
exit with status 0 and nothing on standard error.
"""

import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.serial

RUNS = 20
DELAYS = [0, 0.01, 0.03, 0.1, 0.3]

# The thread says it has started just before its call; the main thread then exits at once, or
# after a short delay. `plain` ranks one far hand (seconds): the thread is ended while polling for Ctrl-C. `progress`
# ranks a near hand over and over with a progress callback that sleeps: the thread is ended
# inside the callback, taking the lock back after its sleep.
SCRIPT = textwrap.dedent("""
    import sys, threading, time
    import morvel_analysis
    from morvel_analysis._outlook import DiscardRanker
    from morvel_analysis.notation import parse_hand

    ranker = DiscardRanker(morvel_analysis.load_payload())
    started = threading.Event()

    def plain():
        started.set()
        ranker.rank(parse_hand("1478m2589p369s135z"), 0, 17, [0] * 34)

    def progress():
        def told(done, total):
            started.set()
            time.sleep(0.002)
        while True:
            ranker.rank(parse_hand("258m1278p13789s26z"), 0, 8, [0] * 34, beam=2, progress=told)

    threading.Thread(target={target}, daemon=True).start()
    started.wait()
    time.sleep({delay})
""")


@pytest.mark.parametrize("target", ["plain", "progress"])
def test_exit_while_a_daemon_thread_ranks(tmp_path, target):
    failures = []
    for run in range(RUNS):
        # The exit meets the thread at different points of its work: it polls only every few
        # thousand hands it expands, far apart in a sanitized build.
        script = SCRIPT.format(target=target, delay=DELAYS[run % len(DELAYS)])
        # Away from the checkout, whose morvel_analysis folder lacks the built extension.
        done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                              text=True, timeout=300)
        if done.returncode != 0 or done.stderr:
            failures.append((run, done.returncode, done.stderr[-500:]))
    assert failures == []
