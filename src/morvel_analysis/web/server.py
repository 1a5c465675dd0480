"""The page and its JSON API as an ASGI application (Starlette).

Every analysis (a ranking, an outlook, a game's review) runs on a worker thread, off the event
loop (the native calls release the interpreter lock), holding a Cancel token: a client that
goes away cancels its analysis within a poll of the native work. At most `running` analyses run at once and `waiting` more wait;
past that a request is answered 503 "busy" at once."""

from __future__ import annotations

import json
from collections.abc import AsyncIterator, Callable
from importlib import resources
from typing import Any

import anyio
import anyio.from_thread
import anyio.to_thread
from starlette.applications import Starlette
from starlette.requests import Request
from starlette.responses import JSONResponse, Response, StreamingResponse
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles

from ..analysis import Cancel, Cancelled
from . import api

__all__ = ["LARGEST_BODY", "LARGEST_LOG_BODY", "create_app"]

# A request is a hand and its settings: a few hundred bytes.
LARGEST_BODY = 16 * 1024
# A review's request carries a game's log: tens of kilobytes for a whole game, a little more as
# escaped JSON text or base64; a long game with room to spare.
LARGEST_LOG_BODY = 2 * 2**20

_STATIC = resources.files(__package__) / "static"


class _Busy(Exception):
    pass


class _Limits:
    def __init__(self, running: int, waiting: int) -> None:
        self.slots = anyio.Semaphore(running)
        self.most = running + waiting
        self.admitted = 0


def _error(message: str, status: int) -> JSONResponse:
    return JSONResponse({"error": message}, status_code=status)


async def _body(request: Request, largest: int = LARGEST_BODY) -> Any:
    declared = request.headers.get("content-length")
    if declared is not None and (not declared.isdigit() or int(declared) > largest):
        raise api.RequestError(f"a request is at most {largest} bytes", status=413)
    data = bytearray()
    async for chunk in request.stream():
        data += chunk
        if len(data) > largest:
            raise api.RequestError(f"a request is at most {largest} bytes", status=413)
    try:
        return json.loads(data)
    except (ValueError, UnicodeDecodeError):
        raise api.RequestError("the request is not JSON") from None


async def _watch_disconnect(request: Request, cancel: Cancel) -> None:
    # The body is read, so the next message is the client going away.
    while True:
        message = await request.receive()
        if message["type"] == "http.disconnect":
            cancel.cancel()
            return


async def _answered(run: Callable[..., dict[str, Any]], body: Any, progress: Any, cancel: Cancel) -> dict[str, Any]:
    """The answer, or `{"error": message, "status": status}`: nothing a request can do raises."""
    try:
        return {"answer": await anyio.to_thread.run_sync(lambda: run(body, progress, cancel))}
    except api.RequestError as e:
        return {"error": str(e), "status": e.status}
    except Cancelled:
        return {"error": "cancelled", "status": 499}


def _analysis(limits: _Limits, prepare: Callable[[Any], dict[str, Any]], run: Callable[..., dict[str, Any]],
              largest: int = LARGEST_BODY) -> Callable[[Request], Any]:
    async def endpoint(request: Request) -> Response:
        try:
            raw = await _body(request, largest)
            # Off the event loop: checking a hand is quick, but reading a game's log is not.
            body = await anyio.to_thread.run_sync(lambda: prepare(raw))
        except api.RequestError as e:
            return _error(str(e), e.status)
        if limits.admitted >= limits.most:
            return _error("busy: every analysis slot is taken and the queue is full; try again shortly", 503)
        cancel = Cancel()
        if request.query_params.get("progress") == "1":
            return StreamingResponse(_streamed(limits, run, body, cancel), media_type="application/x-ndjson")
        limits.admitted += 1
        try:
            async with limits.slots, anyio.create_task_group() as group:
                group.start_soon(_watch_disconnect, request, cancel)
                outcome = await _answered(run, body, None, cancel)
                group.cancel_scope.cancel()
        finally:
            limits.admitted -= 1
        if "error" in outcome:
            return _error(outcome["error"], outcome["status"])
        return JSONResponse(outcome["answer"])

    return endpoint


async def _streamed(limits: _Limits, run: Callable[..., dict[str, Any]], body: Any,
                    cancel: Cancel) -> AsyncIterator[bytes]:
    """Progress lines `{"progress": [done, total]}`, then `{"answer": ...}` or `{"error": ...,
    "status": ...}`. Starlette cancels this generator when the client goes away; the token then
    stops the work."""
    send, receive = anyio.create_memory_object_stream[bytes](max_buffer_size=256)

    def progress(done: int, total: int) -> None:
        line = json.dumps({"progress": [done, total]}).encode() + b"\n"
        try:
            anyio.from_thread.run_sync(send.send_nowait, line)
        except (anyio.BrokenResourceError, anyio.ClosedResourceError, anyio.WouldBlock):
            pass  # the client has gone, or reads too slowly to want every step

    async def work() -> None:
        async with send:
            await send.send(json.dumps(await _answered(run, body, progress, cancel)).encode() + b"\n")

    limits.admitted += 1
    try:
        async with limits.slots, anyio.create_task_group() as group:
            group.start_soon(work)
            try:
                async with receive:
                    async for line in receive:
                        yield line
            finally:
                cancel.cancel()
    finally:
        limits.admitted -= 1


async def _version(request: Request) -> Response:
    return JSONResponse(api.version())


async def _score(request: Request) -> Response:
    try:
        body = await _body(request)
        return JSONResponse(await anyio.to_thread.run_sync(lambda: api.score_hand(body)))
    except api.RequestError as e:
        return _error(str(e), e.status)


async def _players(request: Request) -> Response:
    try:
        body = await _body(request, LARGEST_LOG_BODY)
        return JSONResponse(await anyio.to_thread.run_sync(lambda: api.log_players(body)))
    except api.RequestError as e:
        return _error(str(e), e.status)


async def _page(request: Request) -> Response:
    return Response((_STATIC / "index.html").read_bytes(), media_type="text/html; charset=utf-8")


def create_app(*, running: int = 2, waiting: int = 8) -> Starlette:
    """The page at `/`, its files under `/static`, and the API under `/api`; at most `running`
    analyses at once and `waiting` in line."""
    if running < 1 or waiting < 0:
        raise ValueError("running must be at least 1 and waiting at least 0")
    limits = _Limits(running, waiting)
    with resources.as_file(_STATIC) as static:
        files = StaticFiles(directory=str(static))
    routes = [
        Route("/", _page),
        Route("/api/version", _version),
        Route("/api/rank", _analysis(limits, lambda body: api.prepared(body, True), api.rank), methods=["POST"]),
        Route("/api/outlook", _analysis(limits, lambda body: api.prepared(body, False), api.outlook),
              methods=["POST"]),
        Route("/api/review", _analysis(limits, api.prepared_review, api.review_game, LARGEST_LOG_BODY),
              methods=["POST"]),
        Route("/api/review/players", _players, methods=["POST"]),
        Route("/api/score", _score, methods=["POST"]),
        Mount("/static", files),
    ]
    return Starlette(routes=routes)
