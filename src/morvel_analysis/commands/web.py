"""`morvel-web`: serves the page and its JSON API on this machine."""

from __future__ import annotations

import argparse
import os
import sys
import threading
import webbrowser
from collections.abc import Sequence

__all__ = ["main", "run"]


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="morvel-web", description="Serve the discard page and its JSON API.")
    p.add_argument("--host", default="127.0.0.1",
                   help="the address to listen on (default 127.0.0.1: this machine only)")
    p.add_argument("--port", type=int, default=8765, help="the port (default 8765; 0 picks a free one)")
    p.add_argument("--open", action="store_true", help="open the page in the system browser")
    p.add_argument("--running", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)),
                   help="analyses run at once (default: half the cores, at most 4)")
    p.add_argument("--waiting", type=int, default=8,
                   help="analyses that may wait for a slot; past them a request is answered busy (default 8)")
    return p


def run(argv: Sequence[str]) -> int:
    parser = _parser()
    args = parser.parse_args(list(argv))
    if not 0 <= args.port <= 65535:
        parser.error(f"--port must be 0 to 65535, got {args.port}")
    if args.running < 1 or args.waiting < 0:
        parser.error("--running must be at least 1 and --waiting at least 0")
    try:
        import uvicorn

        from ..web import create_app
    except ImportError:
        parser.error("morvel-web needs the web extra: pip install 'morvel_native[web]'")
    config = uvicorn.Config(create_app(running=args.running, waiting=args.waiting), host=args.host,
                            port=args.port, log_level="warning")
    server = uvicorn.Server(config)

    def announce() -> None:
        # The address once the socket is bound, so that port 0 shows the port it got.
        while not server.started:
            if server.should_exit:
                return
            threading.Event().wait(0.05)
        sock = server.servers[0].sockets[0].getsockname()
        host = f"[{sock[0]}]" if ":" in sock[0] else sock[0]
        url = f"http://{host}:{sock[1]}/"
        print(f"morvel-web: serving {url} (Ctrl-C stops it)", flush=True)
        if args.open:
            webbrowser.open(url)

    threading.Thread(target=announce, daemon=True).start()
    try:
        server.run()
    except KeyboardInterrupt:
        pass
    return 0 if server.started else 1


def main(argv: Sequence[str] | None = None) -> int:
    return run(sys.argv[1:] if argv is None else argv)
