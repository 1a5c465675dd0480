"""What the web tests share: a server on a free port, the system's Chromium, and pages that may
ask nothing of any host but the page's own server."""

import socket
import threading
import time
from contextlib import contextmanager

import pytest

from support.browsers import BROWSER


@contextmanager
def _serving(app):
    uvicorn = pytest.importorskip("uvicorn")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    srv = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning"))
    thread = threading.Thread(target=srv.run, daemon=True)
    thread.start()
    while not srv.started:
        time.sleep(0.02)
    try:
        yield f"http://127.0.0.1:{port}"
    finally:
        srv.should_exit = True
        thread.join(timeout=30)


@pytest.fixture(scope="session")
def serve():
    """`with serve(app) as url:` serves a Starlette app on a free port of this machine."""
    return _serving


@pytest.fixture(scope="module")
def browser():
    sync_api = pytest.importorskip("playwright.sync_api")
    if BROWSER is None:
        pytest.skip("no system Chromium (apt-get install chromium)")
    with sync_api.sync_playwright() as p:
        b = p.chromium.launch(executable_path=BROWSER, args=["--no-sandbox"])
        yield b
        b.close()


@pytest.fixture
def offline_page(browser):
    """`offline_page(server, path)` opens the page in a context of its own that refuses every
    other host; at the end nothing was asked of one: the page works offline."""
    contexts, elsewhere = [], []

    def open_page(server, path="/"):
        context = browser.new_context()
        contexts.append(context)

        def only_ours(route):
            if route.request.url.startswith(server):
                route.continue_()
            else:
                elsewhere.append(route.request.url)
                route.abort()

        context.route("**/*", only_ours)
        page = context.new_page()
        page.goto(server + path)
        return page

    yield open_page
    assert elsewhere == []
    for context in contexts:
        context.close()
