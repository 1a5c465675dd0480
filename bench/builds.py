"""Two builds side by side: a baseline commit and the checkout, each installed into a virtual
environment of its own and answering in worker processes of that environment's Python, since
both provide the same module names. Shared by the benchmarks that compare builds."""

import contextlib
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STAMP = "installed-from"


def git(repo, *args):
    """stdout of a git command in repo, as text without the final newline."""
    return subprocess.run(["git", "-C", str(repo), *args], check=True,
                          capture_output=True, text=True).stdout.rstrip("\n")


def tree_stamp(repo):
    """(HEAD, dirty, stamp): the stamp names the tree's content, uncommitted changes included,
    so that an unchanged working tree reuses its build."""
    head = git(repo, "rev-parse", "HEAD")
    if not git(repo, "status", "--porcelain"):
        return head, False, head
    digest = hashlib.sha256()
    digest.update(subprocess.run(["git", "-C", str(repo), "diff", "HEAD", "--binary"],
                                 check=True, capture_output=True).stdout)
    untracked = git(repo, "ls-files", "-z", "--others", "--exclude-standard").split("\0")
    for name in sorted(n for n in untracked if n):
        digest.update(name.encode() + b"\0")
        with contextlib.suppress(OSError):
            digest.update((Path(repo) / name).read_bytes())
    return head, True, f"{head}+dirty-{digest.hexdigest()[:16]}"


@contextlib.contextmanager
def exported(repo, commit):
    """A temporary folder holding the tree of commit, from git archive."""
    with tempfile.TemporaryDirectory(prefix="bench-build-") as tmp:
        tar = subprocess.run(["git", "-C", str(repo), "archive", "--format=tar", commit],
                             check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", tmp], input=tar, check=True)
        yield tmp


def ensure_venv(label, venv, stamp, source, rebuild):
    """The venv's python, with the build named by stamp installed; rebuilt unless its recorded
    stamp matches. source is a context manager yielding the folder to install."""
    python = venv / "bin" / "python"
    recorded = venv / STAMP
    if not rebuild and python.exists() and recorded.exists() and recorded.read_text() == stamp:
        print(f"{label}: reusing {venv} ({stamp[:7]}{stamp[40:]})", file=sys.stderr)
        return python
    print(f"{label}: building {stamp[:7]}{stamp[40:]} into {venv} (a minute or two)",
          file=sys.stderr)
    if venv.exists():
        subprocess.run(["rm", "-rf", str(venv)], check=True)
    venv.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    env = dict(os.environ)
    # With the Makefile generator CMake builds one file at a time unless told otherwise.
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    log = venv / "install.log"
    with source as folder, open(log, "w") as out:
        done = subprocess.run([str(python), "-m", "pip", "install", "--no-deps",
                               "--disable-pip-version-check", str(folder)],
                              stdout=out, stderr=subprocess.STDOUT, env=env)
    if done.returncode != 0:
        tail = log.read_text().splitlines()[-30:]
        sys.exit(f"{label}: pip install failed; the end of {log}:\n" + "\n".join(tail))
    recorded.write_text(stamp)
    return python


class Builds:
    """The baseline commit and the checkout `script` belongs to, each installed (or reused)
    in its own venv under `venvs` (default build/NAME in the checkout)."""

    def __init__(self, parser, script, name, baseline, venvs, rebuild):
        began = time.perf_counter()
        self.script = Path(script).resolve()
        self.repo = Path(git(self.script.parent, "rev-parse", "--show-toplevel"))
        cache = (venvs or self.repo / "build" / name).resolve()
        try:
            self.baseline = git(self.repo, "rev-parse", "--verify", f"{baseline}^{{commit}}")
        except subprocess.CalledProcessError:
            parser.error(f"--baseline {baseline}: no such commit")
        self.head, self.dirty, new_stamp = tree_stamp(self.repo)
        self.venvs = {"old": cache / "baseline", "new": cache / "new"}
        self.pythons = {
            "old": ensure_venv("baseline", self.venvs["old"], self.baseline,
                               exported(self.repo, self.baseline), rebuild),
            "new": ensure_venv("new", self.venvs["new"], new_stamp, contextlib.nullcontext(self.repo),
                               rebuild),
        }
        self.build_s = time.perf_counter() - began

    def worker(self, name, extra=()):
        """A worker of build `name` ("old" or "new") running the script with --worker."""
        label = "baseline" if name == "old" else "new"
        return Worker(label, self.pythons[name], self.venvs[name], self.script, extra)

    def commit_text(self, commit, note=""):
        return f"{commit[:7]}{note} {git(self.repo, 'log', '-1', '--format=%s', commit)}"

    def describe(self):
        """The two lines naming the old and the new build."""
        return (f"old:      {self.commit_text(self.baseline)}",
                f"new:      {self.commit_text(self.head, ' + dirty' if self.dirty else '')}  ({self.repo})")


class Worker:
    """One build's worker: its venv's python running `script` with --worker, one JSON request
    and one JSON reply per line."""

    def __init__(self, name, python, venv, script, extra=()):
        self.name, self.venv = name, venv
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
        self.proc = subprocess.Popen([str(python), str(script), "--worker", *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env)

    def call(self, op, **fields):
        self.proc.stdin.write(json.dumps({"op": op, **fields}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            sys.exit(f"{self.name} worker ended (exit status {self.proc.wait()})")
        reply = json.loads(line)
        if "error" in reply:
            sys.exit(f"{self.name} worker failed:\n{reply['error']}")
        return reply

    def hello(self, files=("native", "tables")):
        """The worker's description, its `files` checked to come from its own venv, not the
        checkout."""
        info = self.call("hello")
        for key in files:
            if not Path(info[key]).resolve().is_relative_to(self.venv.resolve()):
                sys.exit(f"{self.name} worker imported {info[key]}, outside {self.venv}")
        return info

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def serve(start):
    """The worker's loop: `start()` gives the function that answers each request on stdin,
    whose reply goes back as one JSON line."""
    # Anything the module or Python prints would corrupt the replies: those go to a private
    # copy of stdout, and fd 1 itself now leads to stderr, before anything is imported.
    replies = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    answer = start()
    for line in sys.stdin:
        try:
            reply = answer(json.loads(line))
        except Exception:
            import traceback
            reply = {"error": traceback.format_exc()}
        replies.write(json.dumps(reply) + "\n")
        replies.flush()
