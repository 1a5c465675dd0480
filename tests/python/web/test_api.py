"""The web API through the ASGI test client: the answers are the Analyst's, number for number, and
every bad request is one line of JSON with a 4xx status."""

import json

import pytest

pytest.importorskip("starlette")
pytest.importorskip("httpx")
from starlette.testclient import TestClient  # noqa: E402

import morvel_analysis as ma  # noqa: E402
from reference import shanten_ref  # noqa: E402
from morvel_analysis.web import create_app  # noqa: E402
from morvel_analysis.web.server import LARGEST_BODY  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with TestClient(create_app()) as c:
        yield c


def test_a_ranking_is_the_analysts_number_for_number(client):
    body = {"hand": "23m456p789s11223z4m", "draws": 6, "visible": "1z",
            "scoring": {"seat": "2z", "dora": "3p"}, "order": "points"}
    reply = client.post("/api/rank", json=body)
    assert reply.status_code == 200
    got = reply.json()
    want = ma.Analyst().rank_discards("23m456p789s11223z4m", draws=6, visible="1z3p",
                                      scoring=ma.Scoring(seat_wind="2z", dora="3p"), order="points")
    assert [d["tile"] for d in got["discards"]] == [d.tile for d in want]
    for row, d in zip(got["discards"], want):
        o = d.outlook
        assert (row["shanten"], row["tiles_left"]) == (o.shanten, o.tiles_left)
        assert row["improving"] == [{"tile": x.tile, "left": x.left} for x in o.improving]
        for key in ("ready", "win", "expected_points", "points", "points_win"):
            assert [x.hex() for x in row[key]] == [x.hex() for x in getattr(o, key)], key
    assert got["shanten"] == ma.Analyst().shanten("23m456p789s11223z4m") and got["draws"] == 6 and got["ms"] >= 0


def test_an_outlook_and_its_streamed_progress(client):
    body = {"hand": "147m25678p69s267z", "draws": 5}
    plain = client.post("/api/outlook", json=body).json()
    want = ma.Analyst().outlook("147m25678p69s267z", draws=5)
    assert [x.hex() for x in plain["win"]] == [x.hex() for x in want.win]
    lines = [json.loads(line) for line in client.post("/api/outlook?progress=1", json=body).text.splitlines()]
    steps = [line["progress"] for line in lines[:-1]]
    assert steps and all(done <= total for done, total in steps) and steps[-1][0] == steps[-1][1]
    assert lines[-1]["answer"]["win"] == plain["win"]


@pytest.mark.parametrize("hand", ["1122m3344p5566s7z", "19m19p19s1234567z", "123m456p789s1122z", "147m258p369s1234z"])
def test_the_shanten_by_form_is_the_references(client, hand):
    counts = list(ma.parse_hand(hand))
    got = client.post("/api/outlook", json={"hand": hand, "draws": 1}).json()
    assert got["forms"] == {"regular": shanten_ref.regular(counts), "seven_pairs": shanten_ref.seven_pairs(counts),
                            "thirteen_orphans": shanten_ref.thirteen_orphans(counts)}
    assert got["shanten"] == min(got["forms"].values())
    with_meld = client.post("/api/rank", json={"hand": "23m456p78s11z45m", "melds": ["222z"], "draws": 1}).json()
    assert with_meld["forms"] == {"regular": with_meld["shanten"], "seven_pairs": None, "thirteen_orphans": None}


def test_scoring_and_version(client):
    got = client.post("/api/score", json={"hand": "234m456p678s22z555m", "win": "5m", "tsumo": True,
                                          "riichi": True, "seat": "2z"}).json()
    want = ma.score("234m456p678s22z555m", "5m", tsumo=True, riichi=True, seat_wind="2z")
    assert (got["han"], got["fu"], got["points"]) == (want.han, want.fu, want.points)
    assert got["yaku"] == [list(y) for y in want.yaku]
    assert got["payments"] == {"ron": want.payments.ron, "dealer": want.payments.dealer,
                               "others": want.payments.others}
    version = client.get("/api/version").json()
    assert set(version) == {"version", "max_draws", "max_beam"}


@pytest.mark.parametrize("path, body, status, message", [
    ("/api/rank", {"hand": "123m456p789s1122z"}, 400, "a drawn hand with 0 melds has 14 tiles, not 13"),
    ("/api/outlook", {"hand": "123m456p789s1122z3m"}, 400, "a resting hand with 0 melds has 13 tiles, not 14"),
    ("/api/rank", {"hand": "123m4x"}, 400, "unknown character 'x'"),
    ("/api/rank", {"hand": "5mr"}, 400, "'r' at the end of '5mr' has no suit letter"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "draws": 31}, 400, "draws must be 0 to 30, got 31"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "draws": 2.5}, 400, "draws must be a whole number, got 2.5"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "draws": True}, 400, "draws must be a whole number"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "beam": 0}, 400, "beam must be 1 to 14, got 0"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "players": 2}, 400, "players must be 3 to 4, got 2"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "players": 3}, 400, "2m in the hand is out of play with 3 players"),
    ("/api/rank", {"hand": "1111m456p789s122z3m", "visible": "1m"}, 400, "1m is held and visible 5 times"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "order": "points"}, 400, "order 'points' needs a scoring"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "order": "luck"}, 400, "order must be 'win' or 'points'"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "shout": 1}, 400, "unknown field 'shout'"),
    ("/api/rank", {"draws": 3}, 400, "the field 'hand' is missing"),
    ("/api/rank", ["123m"], 400, "the request must be a JSON object"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "melds": "123m"}, 400, "melds must be a list"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "scoring": {"seat": "9z"}}, 400, "9z"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "scoring": {"luck": 1}}, 400, "unknown field 'luck'"),
    ("/api/score", {"hand": "234m456p678s22z555m", "win": "5m"}, 400, "no yaku"),
    ("/api/score", {"hand": "234m456p678s22z555m"}, 400, "the field 'win' is missing"),
])
def test_every_bad_request_is_one_line_with_a_4xx_status(client, path, body, status, message):
    for query in ("", "?progress=1"):
        if path == "/api/score" and query:
            continue
        reply = client.post(path + query, json=body)
        assert reply.status_code == status, (query, reply.text)
        error = reply.json()["error"]
        assert message in error and "\n" not in error and "Traceback" not in error


def test_bodies_that_are_not_requests(client):
    assert client.post("/api/rank", content=b"{").json() == {"error": "the request is not JSON"}
    big = client.post("/api/rank", content=b" " * (LARGEST_BODY + 1))
    assert big.status_code == 413 and big.json()["error"] == f"a request is at most {LARGEST_BODY} bytes"
    assert client.get("/api/rank").status_code == 405


def test_the_page_and_its_files_are_served_and_fetch_nothing_from_elsewhere(client):
    page = client.get("/")
    assert page.status_code == 200 and page.headers["content-type"].startswith("text/html")
    for name in ("app.js", "tiles.js", "style.css"):
        text = client.get(f"/static/{name}").text
        assert "http://" not in text and "https://" not in text, name
    assert "http" not in page.text.replace("http-equiv", "")


def test_a_full_queue_is_answered_busy_at_once():
    import anyio
    import httpx

    async def main():
        transport = httpx.ASGITransport(app=create_app(running=1, waiting=0))
        async with httpx.AsyncClient(transport=transport, base_url="http://test") as c:
            far = {"hand": "147m25678p69s267z4z", "draws": 17}
            replies = {}

            async def first():
                replies["far"] = await c.post("/api/rank", json={**far, "draws": 8})

            async with anyio.create_task_group() as group:
                group.start_soon(first)
                await anyio.sleep(0.2)  # the far ranking has the one slot by now
                replies["busy"] = await c.post("/api/rank", json={"hand": "123m456p789s1122z3m", "draws": 2})
            return replies

    replies = anyio.run(main)
    assert replies["busy"].status_code == 503 and replies["busy"].json()["error"].startswith("busy:")
    assert replies["far"].status_code == 200 and replies["far"].json()["discards"]
