"""A web page for players: enter a hand by clicking tiles, see every discard's chances and points.

`morvel-web` (or `python -m morvel_analysis.web`) serves it on 127.0.0.1; `create_app()` is
the ASGI application, for another server. Needs the `web` extra (Starlette and uvicorn)."""

from __future__ import annotations

from typing import Any

__all__ = ["create_app"]


def create_app(**limits: Any) -> Any:
    """The ASGI application: the page at `/` and the JSON API under `/api` (see `server`)."""
    from .server import create_app as make

    return make(**limits)
