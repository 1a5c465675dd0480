"""Milliseconds from the page's Analyse button to its answer, against the analysis alone.

    python3 bench/bench_web.py [--hands N] [--draws D] [--seed S]

Needs the `web` extra, Playwright for Python and the system Chromium. Serves the page on a free
port, deals seeded 14-tile hands (no melds, four players, nothing seen) until it has N (default
20) of each shanten 1 to 3, and enters each as a player would (typed, unscored, D draws, default
12, the page's default hand changes: tegawari). For each shanten it prints the median of the page's own clock from the click to the
answer's arrival (as the page shows it), the median of `Analyst.rank_discards` alone on a fresh
Analyst, and their difference, the page's share; then the time from a click on Cancel during a
far hand to the page saying so. Only figures are printed; nothing asserts on time.
"""

import argparse
import random
import shutil
import socket
import statistics
import threading
import time

import uvicorn
from playwright.sync_api import sync_playwright

import morvel_analysis as ma
from deals import dealt_hand
from morvel_analysis.web import create_app


def serve():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = uvicorn.Server(uvicorn.Config(create_app(running=2, waiting=4), host="127.0.0.1", port=port,
                                           log_level="warning"))
    threading.Thread(target=server.run, daemon=True).start()
    while not server.started:
        time.sleep(0.02)
    return f"http://127.0.0.1:{port}/"


def dealt(per_shanten, seed):
    rng, analyst = random.Random(seed), ma.Analyst()
    hands = {1: [], 2: [], 3: []}
    while any(len(v) < per_shanten for v in hands.values()):
        text = ma.format_hand(dealt_hand(rng, 14))
        s = analyst.shanten(text)
        if s in hands and len(hands[s]) < per_shanten:
            hands[s].append(text)
    return hands


def enter(page, selector, text):
    page.fill(selector, text)
    page.dispatch_event(selector, "change")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--hands", type=int, default=20)
    ap.add_argument("--draws", type=int, default=12)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    url = serve()
    hands = dealt(args.hands, args.seed)
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=shutil.which("chromium"), args=["--no-sandbox"])
        page = browser.new_page()
        page.goto(url)
        page.uncheck("#points")
        enter(page, "#draws", str(args.draws))
        print(f"{args.hands} dealt hands a shanten, {args.draws} draws, unscored; ms, medians")
        print("shanten   page  rank_discards  page's share")
        for s, texts in hands.items():
            page_ms, analysis_ms = [], []
            for text in texts:
                enter(page, "#hand-text", text)
                page.evaluate("document.querySelector('#table tbody').replaceChildren()")
                page.click("#analyse")
                page.wait_for_selector("#table tbody tr")
                # The page's own clock: the click to the answer's arrival, before drawing.
                page_ms.append(float(page.text_content("#question .muted").split(" · ")[-1].split()[0]))
                fresh = ma.Analyst()
                start = time.perf_counter()
                fresh.rank_discards(text, draws=args.draws, tegawari=True)  # as the page asks by default
                analysis_ms.append((time.perf_counter() - start) * 1e3)
            a, b = statistics.median(page_ms), statistics.median(analysis_ms)
            print(f"{s:7d} {a:6.1f} {b:14.2f} {a - b:13.1f}")
        enter(page, "#hand-text", "147m25678p69s267z4z")
        enter(page, "#draws", "17")
        page.click("#analyse")
        page.wait_for_selector("#cancel:not([hidden])")
        time.sleep(0.5)
        start = time.perf_counter()
        page.click("#cancel")
        page.wait_for_selector("#error:not([hidden])")
        print(f"cancel of a far hand: click to the page's message {(time.perf_counter() - start) * 1e3:.1f} ms")
        browser.close()


if __name__ == "__main__":
    main()
