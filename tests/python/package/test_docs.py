"""Every code block of the README and of the pages under docs/ runs, and shows what it says.

- `python` blocks run in order, one namespace a page;
- `pycon` blocks are doctests;
- `console` blocks are shell sessions: each `$ ` line runs in a folder of the page's own, with
  the installed commands, and the lines after it are its standard output (a `...` line stands
  for the rest);
- `sh` blocks are set-up, build and CI commands, which the suite cannot run from inside itself:
  each must be one that CI runs (`.ci/run` and the scripts it calls), but for the README's
  install command, which runs here with the built wheel in place of the source folder.
"""

from __future__ import annotations

import doctest
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import threading

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\s*$", re.S | re.M)
LANGUAGES = {"python", "pycon", "console", "sh"}


def blocks(page: pathlib.Path, language: str) -> list[str]:
    return [code for lang, code in FENCE.findall(page.read_text()) if lang == language]


def ids(page: pathlib.Path) -> str:
    return str(page.relative_to(ROOT))


def test_the_pages_exist_and_every_block_says_how_it_runs():
    assert [p.name for p in PAGES[1:]] == ["analysis.md", "batch.md", "benchmarks.md", "commands.md",
                                           "counts-api.md", "layout.md", "platforms.md", "points.md", "review.md", "web.md"]
    for page in PAGES:
        text = page.read_text()
        assert {lang for lang, _ in FENCE.findall(text)} <= LANGUAGES, page
        # An indented block would be code that nothing runs.
        outside = FENCE.sub("", text)
        assert not re.search(r"\n\n {4}\S", outside), page
        # Links between the pages lead somewhere.
        for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
            assert (page.parent / target).exists(), (page, target)


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "python")], ids=ids)
def test_python_blocks_run(page, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    namespace: dict[str, object] = {"__name__": "__docs__"}
    for code in blocks(page, "python"):
        exec(compile(code, str(page), "exec"), namespace)
    capsys.readouterr()


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "pycon")], ids=ids)
def test_pycon_blocks_show_what_they_print(page):
    parser, runner = doctest.DocTestParser(), doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    globs: dict[str, object] = {}
    for i, code in enumerate(blocks(page, "pycon")):
        runner.run(parser.get_doctest(code, globs, f"{page.name}[{i}]", str(page), 0))
    results = runner.summarize(verbose=False)
    assert results.attempted > 0 and results.failed == 0


def sessions(code: str) -> list[tuple[str, list[str]]]:
    """The commands of a console block, each with the output lines shown after it."""
    out: list[tuple[str, list[str]]] = []
    for line in code.splitlines():
        if line.startswith("$ "):
            out.append((line[2:], []))
        else:
            out[-1][1].append(line)
    return out


@pytest.fixture
def web_server():
    """The address of a `morvel-web` started for a page whose sessions ask `$MORVEL_WEB`."""
    servers: list[subprocess.Popen[str]] = []

    def start() -> str:
        proc = subprocess.Popen([sys.executable, "-m", "morvel_analysis.web", "--port", "0"], stdout=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True)
        servers.append(proc)
        assert proc.stdout is not None
        line = proc.stdout.readline()  # "morvel-web: serving http://127.0.0.1:PORT/ (...)"
        # Whatever it prints later is read away, so that a full pipe can never stop it.
        threading.Thread(target=proc.stdout.read, daemon=True).start()
        return line.split()[2].rstrip("/")

    yield start
    for proc in servers:
        proc.terminate()
        proc.wait(timeout=30)


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "console")], ids=ids)
def test_console_blocks_run_and_print_what_they_show(page, tmp_path, web_server):
    scripts = sysconfig.get_path("scripts")
    env = {**os.environ, "COLUMNS": "100", "PATH": scripts + os.pathsep + os.environ.get("PATH", "")}
    if "$MORVEL_WEB" in page.read_text():
        pytest.importorskip("uvicorn")
        # Served under the sanitizers' preload, the first analysis once hung past five minutes;
        # the API's native work is checked under them by the web API's tests.
        if os.environ.get("MORVEL_SANITIZED") == "1":
            pytest.skip("a server under the sanitizer preload")
        env["MORVEL_WEB"] = web_server()
    for code in blocks(page, "console"):
        for command, shown in sessions(code):
            proc = subprocess.run(["bash", "-c", command], capture_output=True, text=True, cwd=tmp_path, env=env,
                                  timeout=300)
            assert proc.returncode == 0, (command, proc.stderr)
            printed = [line.rstrip() for line in proc.stdout.splitlines()]
            if shown and shown[-1] == "...":
                assert printed[:len(shown) - 1] == shown[:-1], command
            else:
                assert printed == shown, command


def ci_commands() -> str:
    text = (ROOT / ".ci" / "run").read_text()
    return "\n".join([text] + [(ROOT / path).read_text() for path in re.findall(r"bash (\S+\.sh)", text)])


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "sh")], ids=ids)
def test_sh_blocks_are_what_ci_runs(page):
    ran = ci_commands()
    for code in blocks(page, "sh"):
        for line in code.splitlines():
            command = line.split("#", 1)[0].strip()
            if command.startswith("python3 -m venv"):
                continue  # run by the next test
            assert command in ran, (page.name, command)


def test_the_readme_install_command_works_in_a_fresh_environment(tmp_path):
    wheel = os.environ.get("MORVEL_WHEEL")
    if not wheel:
        pytest.skip("MORVEL_WHEEL names no built wheel")
    (install,) = [line for code in blocks(PAGES[0], "sh") for line in code.splitlines()
                  if line.startswith("python3 -m venv")]
    # The source folder is what the wheel was built from; pip fetches its dependencies.
    command = install.replace(" install '.[web]' ", f" install '{wheel}[web]' ").replace("python3 ", f"{sys.executable} ", 1)
    assert command != install
    proc = subprocess.run(["bash", "-c", command], capture_output=True, text=True, cwd=tmp_path, timeout=600)
    assert proc.returncode == 0, proc.stderr
    # pip may print where it looks first; the command's own output follows.
    shown = proc.stdout[proc.stdout.find("hand     "):]
    assert shown.startswith("hand     1233m456p789s1122z\n") and "discards that keep the shanten" in shown
