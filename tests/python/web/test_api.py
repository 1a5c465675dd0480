"""The web API through the ASGI test client: the answers are the Analyst's, number for number, and
every bad request is one line of JSON with a 4xx status."""

import json

import pytest

pytest.importorskip("starlette")
pytest.importorskip("httpx")
from starlette.testclient import TestClient  # noqa: E402

import morvel_analysis as ma  # noqa: E402
from morvel_analysis.analysis import shared_analyst  # noqa: E402
from reference import shanten_ref  # noqa: E402
from morvel_analysis.web import api, create_app  # noqa: E402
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
                                      scoring=ma.Scoring(seat_wind="2z", dora="3p"), order="points", tegawari=True)
    assert [d["tile"] for d in got["discards"]] == [d.tile for d in want]
    for row, d in zip(got["discards"], want):
        o = d.outlook
        assert (row["shanten"], row["tiles_left"]) == (o.shanten, o.tiles_left)
        assert row["improving"] == [{"tile": x.tile, "left": x.left} for x in o.improving]
        for key in ("ready", "win", "expected_points", "points", "points_win"):
            assert [x.hex() for x in row[key]] == [x.hex() for x in getattr(o, key)], key
    assert got["shanten"] == ma.Analyst().shanten("23m456p789s11223z4m") and got["draws"] == 6 and got["ms"] >= 0


def test_an_outlook_and_its_streamed_progress(client):
    # Far from ready: past the farthest shanten for hand changes, on the straight road.
    body = {"hand": "147m25678p69s267z", "draws": 5, "tegawari": False}
    plain = client.post("/api/outlook", json=body).json()
    want = ma.Analyst().outlook("147m25678p69s267z", draws=5)
    assert [x.hex() for x in plain["win"]] == [x.hex() for x in want.win]
    lines = [json.loads(line) for line in client.post("/api/outlook?progress=1", json=body).text.splitlines()]
    steps = [line["progress"] for line in lines[:-1]]
    assert steps and all(done <= total for done, total in steps) and steps[-1][0] == steps[-1][1]
    assert lines[-1]["answer"]["win"] == plain["win"]


# The hand changes each request asks for, as the answer says it counted them: tegawari unless
# turned off. Each of these hands' numbers differ under each model.
_MODELS = [
    ({}, {"tegawari": True, "shanten_down": False, "extra": 1}),
    ({"tegawari": False}, {"tegawari": False, "shanten_down": False, "extra": 1}),
    ({"tegawari": False, "shanten_down": True}, {"tegawari": False, "shanten_down": True, "extra": 1}),
    ({"shanten_down": True, "extra": 2}, {"tegawari": True, "shanten_down": True, "extra": 2}),
]


def _wins(answer, drawn):
    rows = answer["discards"] if drawn else [answer]
    return [[x.hex() for x in row["win"]] for row in rows]


@pytest.mark.parametrize("fields, model", _MODELS)
@pytest.mark.parametrize("path, hand", [("/api/rank", "5679m5678p249s233z"), ("/api/outlook", "5679m5678p249s33z")])
def test_the_hand_changes_counted_are_the_analysts_and_said(client, path, hand, fields, model):
    reply = client.post(path, json={"hand": hand, "draws": 8, **fields})
    assert reply.status_code == 200, reply.text
    got = reply.json()
    assert got["model"] == model
    analyst = shared_analyst()
    if path == "/api/rank":
        want = analyst.rank_discards(hand, draws=8, **model)
        assert [d["tile"] for d in got["discards"]] == [d.tile for d in want]
        assert _wins(got, True) == [[x.hex() for x in d.outlook.win] for d in want]
    else:
        want = analyst.outlook(hand, draws=8, **model)
        assert _wins(got, False) == [[x.hex() for x in want.win]]
    fixed = {"hand", "melds", "shanten", "forms", "draws", "model", "ms"}
    assert fixed <= set(got) and ("discards" in got) == (path == "/api/rank")


@pytest.mark.parametrize("path, hand", [("/api/rank", "5679m5678p249s233z"), ("/api/outlook", "5679m5678p249s33z")])
def test_each_option_changes_the_numbers_and_off_is_the_straight_road(client, path, hand):
    def win(**fields):
        return _wins(client.post(path, json={"hand": hand, "draws": 8, **fields}).json(), path == "/api/rank")

    straight = win(tegawari=False)
    drawn = path == "/api/rank"
    old = shared_analyst().rank_discards(hand, draws=8) if drawn else [shared_analyst().outlook(hand, draws=8)]
    assert straight == [[x.hex() for x in (d.outlook if drawn else d).win] for d in old]
    assert win() != straight and win(tegawari=False, shanten_down=True) != straight
    assert win(shanten_down=True, extra=2) != win()
    # Less room to stray allows fewer changes: no chance can rise.
    tight, wide = win(shanten_down=True, extra=0), win(shanten_down=True)
    for a, b in zip(tight, wide):
        assert all(float.fromhex(x) <= float.fromhex(y) + 1e-15 for x, y in zip(a, b))


@pytest.mark.parametrize("path, hand", [("/api/rank", "147m25678p69s267z4z"), ("/api/outlook", "147m25678p69s267z")])
def test_a_hand_past_the_farthest_shanten_for_changes_gets_the_straight_road_and_says_so(client, path, hand):
    got = client.post(path, json={"hand": hand, "draws": 8, "shanten_down": True}).json()
    assert ma.Analyst().shanten(hand) > api.CHANGES_UP_TO
    assert got["model"] == {"tegawari": False, "shanten_down": False, "extra": 1,
                            "note": f"hand changes are counted up to {api.CHANGES_UP_TO} shanten"}
    straight = client.post(path, json={"hand": hand, "draws": 8, "tegawari": False}).json()
    assert "note" not in straight["model"]
    assert _wins(got, path == "/api/rank") == _wins(straight, path == "/api/rank")


def test_hand_changes_stream_their_progress(client):
    lines = [json.loads(line) for line in
             client.post("/api/rank?progress=1", json={"hand": "5679m5678p249s233z", "draws": 8}).text.splitlines()]
    steps = [line["progress"] for line in lines[:-1]]
    assert steps and steps[-1][0] == steps[-1][1]
    plain = client.post("/api/rank", json={"hand": "5679m5678p249s233z", "draws": 8}).json()
    answer = lines[-1]["answer"]
    assert answer["model"] == plain["model"] and _wins(answer, True) == _wins(plain, True)


def test_a_null_field_is_one_not_given(client):
    body = {"hand": "234m406p55789s246z", "draws": 4}
    plain = client.post("/api/rank", json=body).json()
    nulls = client.post("/api/rank", json={**body, "beam": None, "players": None, "extra": None}).json()
    assert _wins(nulls, True) == _wins(plain, True) and nulls["model"] == plain["model"]
    assert client.post("/api/rank", json={**body, "draws": None}).json()["draws"] == 12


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
    ("/api/rank", {"hand": "123m456p789s1122z3m", "tegawari": 1}, 400, "tegawari must be true or false, got 1"),
    ("/api/outlook", {"hand": "123m456p789s1122z", "tegawari": None}, 400, "tegawari must be true or false, got None"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "shanten_down": "yes"}, 400,
     "shanten_down must be true or false, got 'yes'"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "extra": 4}, 400, "extra must be 0 to 3, got 4"),
    ("/api/outlook", {"hand": "123m456p789s1122z", "extra": -1}, 400, "extra must be 0 to 3, got -1"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "extra": 1.5}, 400, "extra must be a whole number, got 1.5"),
    ("/api/rank", {"hand": "123m456p789s1122z3m", "extra": True}, 400, "extra must be a whole number, got True"),
    # Refused before the far hand is looked at, and before its bad hand too.
    ("/api/rank", {"hand": "147m25678p69s267z4z", "draws": 17, "extra": 9}, 400, "extra must be 0 to 3, got 9"),
    ("/api/rank", {"hand": "123m", "tegawari": "no"}, 400, "tegawari must be true or false, got 'no'"),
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
            # Without hand changes: with them a hand this far outgrows the bound on states, refused in seconds.
            far = {"hand": "147m25678p69s267z4z", "draws": 17, "tegawari": False}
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
