"""The review view: `/api/review` answers what the review module gives for the same log, in either
form, gzipped or not; every bad request is one line with a 4xx status before any work; its
progress streams and a client that goes away frees its slot. The page (the system's Chromium,
driven by Playwright) reads a pasted or chosen log, names the seats, and steps through the turns
showing the answer's tiles and numbers.

Most logs are built here from seeded shuffled walls: each seat draws in turn and throws a tile
the seed picks (its draw, after its own riichi). Whole games with calls, kans and wins come from
the test generator's played games."""

import base64
import gzip
import json
import random
import time
import urllib.parse

import pytest

pytest.importorskip("starlette")
pytest.importorskip("httpx")
from starlette.testclient import TestClient  # noqa: E402

from morvel_analysis.logs import parse_log  # noqa: E402
from morvel_analysis.logs.review import review, review_form  # noqa: E402
from morvel_analysis.web import create_app  # noqa: E402
from morvel_analysis.web.server import LARGEST_BODY, LARGEST_LOG_BODY  # noqa: E402
from support.browsers import IN_BROWSER  # noqa: E402

NAMES = ("Ann", "Bo Ma", "Cy", "Di")
REDS = (16, 52, 88)


# --- Logs ------------------------------------------------------------------------------------

def _numbers_of(hand, taken):
    """Tile numbers for a hand in the notation, no red five but for a 0."""
    out, digits = [], []
    for ch in hand:
        if ch.isdigit():
            digits.append(ch)
            continue
        for d in digits:
            kind = "mpsz".index(ch) * 9 + (4 if d == "0" else int(d) - 1)
            copies = [4 * kind] if d == "0" else [n for n in range(4 * kind, 4 * kind + 4) if n not in REDS]
            pick = next(n for n in copies if n not in taken)
            taken.add(pick)
            out.append(pick)
        digits = []
    return out


def built_game(seed, players=4, rounds=2, turns=6, riichi=None, fixed=None):
    """A game of `rounds` rounds ended by a draw after `turns` turns each; `riichi` maps a seat to
    the turn it declares at (throwing its draws after it), `fixed` a seat to its starting hand in
    the notation, which it keeps by throwing each draw."""
    rng = random.Random(seed)
    riichi, fixed = riichi or {}, fixed or {}
    out = []
    for index in range(rounds):
        taken = set()
        chosen = {seat: _numbers_of(hand, taken) for seat, hand in fixed.items()}
        numbers = [n for n in range(136) if n not in taken and (players == 4 or not 1 <= n // 4 <= 7)]
        rng.shuffle(numbers)
        hands = []
        for seat in range(players):
            hands.append(sorted(chosen[seat]) if seat in chosen else sorted(numbers[:13]))
            if seat not in chosen:
                numbers = numbers[13:]
        start = [list(h) for h in hands]
        dora, wall = numbers[0], numbers[1:]
        dealer = index % players
        steps = []
        for turn in range(1, turns + 1):
            for off in range(players):
                seat = (dealer + off) % players
                drawn = wall.pop(0)
                hands[seat].append(drawn)
                declared = riichi.get(seat)
                thrown = drawn if seat in fixed or (declared is not None and turn > declared) else rng.choice(hands[seat])
                hands[seat].remove(thrown)
                steps.append((seat, drawn, thrown, declared == turn))
        out.append({"index": index, "dealer": dealer, "hands": start, "dora": dora, "steps": steps})
    return {"players": players, "names": NAMES[:players], "rounds": out}


def xml_log(game):
    p = game["players"]
    parts = ['<mjloggm ver="2.3">', f'<GO type="{169 | (0x10 if p == 3 else 0)}" lobby="0"/>',
             "<UN " + " ".join(f'n{i}="{urllib.parse.quote(n)}"' for i, n in enumerate(game["names"])) + "/>",
             '<TAIKYOKU oya="0"/>']
    for r in game["rounds"]:
        hai = " ".join(f'hai{i}="{",".join(map(str, h))}"' for i, h in enumerate(r["hands"]))
        parts.append(f'<INIT seed="{r["index"]},0,0,1,2,{r["dora"]}" ten="{",".join(["250"] * p)}" '
                     f'oya="{r["dealer"]}" {hai}/>')
        for seat, drawn, thrown, declares in r["steps"]:
            parts.append(f"<{'TUVW'[seat]}{drawn}/>")
            if declares:
                parts.append(f'<REACH who="{seat}" step="1"/>')
            parts.append(f"<{'DEFG'[seat]}{thrown}/>")
            if declares:
                parts.append(f'<REACH who="{seat}" step="2"/>')
        parts.append(f'<RYUUKYOKU ba="0,0" sc="{",".join(["250,0"] * p)}"/>')
    return "".join(parts) + "</mjloggm>"


def _code(n):
    # The JSON form's tile codes: 11-19, 21-29, 31-39, 41-47, the red fives 51-53.
    if n in REDS:
        return 51 + REDS.index(n)
    kind = n // 4
    return 41 + kind - 27 if kind >= 27 else 10 * (kind // 9 + 1) + kind % 9 + 1


def json_log(game):
    p = game["players"]
    rounds = []
    for r in game["rounds"]:
        seats = [[[_code(n) for n in h], [], []] for h in r["hands"]]
        for seat, drawn, thrown, declares in r["steps"]:
            seats[seat][1].append(_code(drawn))
            entry = 60 if thrown == drawn else _code(thrown)
            seats[seat][2].append(f"r{entry}" if declares else entry)
        rounds.append([[r["index"], 0, 0], [25000] * p, [_code(r["dora"])], []]
                      + [x for s in seats for x in s] + [["流局", [0] * p]])
    return json.dumps({"name": list(game["names"]), "rule": {"aka": 1}, "log": rounds}, ensure_ascii=False)


GAME = built_game(5, riichi={1: 2, 2: 4})
XML = xml_log(GAME)
# Far hands (five and six shanten) kept far: seat 0's early turns rank for seconds each with 17 draws.
FAR = xml_log(built_game(9, rounds=2, turns=17, fixed={0: "147m25678p69s267z"}))


def expected(text, seat, label="log", **options):
    """The answer the API should give: the review module's on the log read directly."""
    game = parse_log(text)
    reviewed = review(game, seat, **options)
    s = reviewed.summary()
    return {**review_form(label, reviewed), "players": game.players, "names": list(game.names),
            "summary": {"decisions": s.decisions, "matched": s.matched, "win_loss": s.win_loss,
                        "largest_win_loss": s.largest_win_loss, "points_loss": s.points_loss}}


# --- The API ---------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def client():
    with TestClient(create_app()) as c:
        yield c


def _without_ms(answer):
    assert answer.pop("ms") >= 0
    return answer


@pytest.mark.parametrize("form", ["xml", "json", "gzip", "base64 plain"])
@pytest.mark.parametrize("seat, by", [(0, "win"), (2, "points")])
def test_a_review_is_the_review_modules_for_either_form(client, form, seat, by):
    text = json_log(GAME) if form == "json" else XML
    if form == "gzip":
        source = {"log_base64": base64.b64encode(gzip.compress(text.encode())).decode()}
    elif form == "base64 plain":
        source = {"log_base64": base64.b64encode(text.encode()).decode()}
    else:
        source = {"log": text}
    reply = client.post("/api/review", json={**source, "seat": seat, "by": by, "draws": 5, "label": "g.mjlog"})
    assert reply.status_code == 200, reply.text
    got = _without_ms(reply.json())
    assert got == expected(XML, seat, "g.mjlog", by=by, draws=5)
    # The seats' riichi reach the answer: seat 2 is marked after seat 1's, and skipped after its own.
    turns = [t for r in got["rounds"] for t in r["turns"]]
    if seat == 2:
        assert any(t["danger"] for t in turns) and any(t["skipped"] == "riichi" for t in turns)
    assert got["summary"]["decisions"] == sum(r["decisions"] for r in got["rounds"])
    assert got["names"] == list(NAMES) and got["players"] == 4


def _played(players):
    from generator import games  # whole games played by simple rules: calls, kans, riichi and wins

    return games.play(3, players=3, red=False, south=True, rounds=8) if players == 3 else games.play(7)


@pytest.mark.parametrize("players", [4, 3])
def test_a_whole_played_game_with_calls_and_wins(client, players):
    played = _played(players)
    reply = client.post("/api/review", json={"log": played.xml, "player": played.names[1], "by": "points"})
    assert reply.status_code == 200, reply.text
    got = _without_ms(reply.json())
    assert got == expected(played.xml, 1, by="points", draws=17)
    assert got["names"] == list(played.names) and any(t["melds"] for r in got["rounds"] for t in r["turns"])


def test_the_defaults_a_player_by_name_and_a_beam(client):
    plain = _without_ms(client.post("/api/review", json={"log": XML}).json())
    assert plain == expected(XML, 0, draws=17) and plain["by"] == "win" and plain["log"] == "log"
    first = plain["rounds"][0]["turns"][0]
    assert first["draws"] == 17  # the first discard leaves 69 live tiles: 17 draws for each seat
    by_name = _without_ms(client.post("/api/review", json={"log": XML, "player": "Bo Ma", "draws": 4}).json())
    assert by_name == expected(XML, 1, draws=4) and by_name["name"] == "Bo Ma"
    beamed = _without_ms(client.post("/api/review", json={"log": XML, "seat": 3, "draws": 6, "beam": 1}).json())
    assert beamed == expected(XML, 3, draws=6, beam=1)


def test_a_three_player_log_and_its_players(client):
    three = json_log(built_game(11, players=3, rounds=1, turns=5))
    assert client.post("/api/review/players", json={"log": three}).json() == {"players": 3, "names": ["Ann", "Bo Ma", "Cy"]}
    packed = base64.b64encode(gzip.compress(XML.encode())).decode()
    assert client.post("/api/review/players", json={"log_base64": packed}).json() == {"players": 4, "names": list(NAMES)}
    got = _without_ms(client.post("/api/review", json={"log": three, "seat": 2, "draws": 3}).json())
    assert got == expected(three, 2, draws=3)
    refused = client.post("/api/review", json={"log": three, "seat": 3})
    assert refused.status_code == 400 and refused.json() == {"error": "seat must be 0 to 2, got 3"}


def test_its_progress_streams_decision_by_decision(client):
    body = {"log": XML, "seat": 1, "draws": 5}
    lines = [json.loads(line) for line in client.post("/api/review?progress=1", json=body).text.splitlines()]
    steps = [line["progress"] for line in lines[:-1]]
    # Every decision of the seat is counted, the forced ones after its riichi too.
    count = sum(len(r["turns"]) for r in lines[-1]["answer"]["rounds"])
    assert steps == [[i, count] for i in range(1, count + 1)]
    assert _without_ms(lines[-1]["answer"]) == expected(XML, 1, draws=5)


def test_a_long_games_log_fits_but_no_more_than_the_limit(client):
    long = xml_log(built_game(3, rounds=16, turns=17))
    body = json.dumps({"log": long, "draws": 1})
    assert LARGEST_BODY < len(body) <= LARGEST_LOG_BODY  # too long for a hand's request, not for a log's
    reply = client.post("/api/review", content=body, headers={"content-type": "application/json"})
    assert reply.status_code == 200 and len(reply.json()["rounds"]) == 16
    for path in ("/api/review", "/api/review/players"):
        big = client.post(path, content=b" " * (LARGEST_LOG_BODY + 1))
        assert big.status_code == 413 and big.json()["error"] == f"a request is at most {LARGEST_LOG_BODY} bytes"
        assert client.post(path, content=b"{").json() == {"error": "the request is not JSON"}


def _broken():
    # Seat 0 throws a tile it never held: the rules refuse the log before any review.
    game = built_game(5, rounds=1, turns=2)
    held = set(game["rounds"][0]["hands"][0])
    seat, drawn, thrown, declares = game["rounds"][0]["steps"][0]
    stranger = next(n for n in range(136) if n not in held and n != drawn and n // 4 not in {k // 4 for k in held})
    game["rounds"][0]["steps"][0] = (seat, drawn, stranger, declares)
    return xml_log(game)


@pytest.mark.parametrize("path, body, message", [
    ("/api/review", {"log": "hello"},
     "not a game log: neither the XML form (<mjloggm>) nor the JSON one ({\"log\": ...})"),
    ("/api/review", {"log": "<html></html>"}, "not an XML game log: its root is <html>, not <mjloggm>"),
    ("/api/review", {"log": _broken()}, "round 1 (E1), step 2: seat 0 discards"),
    ("/api/review", {"log_base64": base64.b64encode(b"\x1f\x8b\x08broken").decode()},
     "not a game log: a broken gzip file"),
    ("/api/review", {"log_base64": "not base64!"}, "log_base64 is not base64"),
    ("/api/review", {"log": XML, "log_base64": "AAAA"}, "give the log as 'log' or as 'log_base64', not both"),
    ("/api/review", {"seat": 1}, "the field 'log' is missing"),
    ("/api/review", {"log": 12}, "log must be a text, got int"),
    ("/api/review", {"log": XML, "seat": 4}, "seat must be 0 to 3, got 4"),
    ("/api/review", {"log": XML, "seat": -1}, "seat must be 0 to 3, got -1"),
    ("/api/review", {"log": XML, "seat": "1"}, "seat must be a whole number, got '1'"),
    ("/api/review", {"log": XML, "player": "Eve"}, "no player named 'Eve' (the players: Ann, Bo Ma, Cy, Di)"),
    ("/api/review", {"log": XML, "player": 2}, "player must be a name, got 2"),
    ("/api/review", {"log": XML, "seat": 1, "player": "Ann"}, "give seat or player, not both"),
    ("/api/review", {"log": XML, "by": "luck"}, "by must be 'win' or 'points', got 'luck'"),
    ("/api/review", {"log": XML, "draws": 31}, "draws must be 0 to 30, got 31"),
    ("/api/review", {"log": XML, "draws": 2.5}, "draws must be a whole number, got 2.5"),
    ("/api/review", {"log": XML, "beam": 0}, "beam must be 1 to 14, got 0"),
    ("/api/review", {"log": XML, "label": ["a"]}, "label must be a text, got list"),
    ("/api/review", {"log": XML, "hand": "123m"}, "unknown field 'hand'"),
    ("/api/review", [XML], "the request must be a JSON object"),
    ("/api/review/players", {"log": "hello"}, "not a game log"),
    ("/api/review/players", {"log": XML, "seat": 1}, "unknown field 'seat'"),
    ("/api/review/players", {}, "the field 'log' is missing"),
])
def test_every_bad_review_request_is_one_line_with_a_400(client, path, body, message):
    for query in ("", "?progress=1") if path == "/api/review" else ("",):
        reply = client.post(path + query, json=body)
        assert reply.status_code == 400, (query, reply.text)
        error = reply.json()["error"]
        assert error.startswith(message) and "\n" not in error and "Traceback" not in error


@pytest.mark.serial
def test_a_client_that_goes_away_frees_its_slot_at_once(serve):
    import httpx

    # One slot, no queue: while the far review holds it every other request is answered busy.
    with serve(create_app(running=1, waiting=0)) as url, httpx.Client(base_url=url, timeout=60) as c:
        with c.stream("POST", "/api/review?progress=1", json={"log": FAR, "draws": 17}) as far:
            assert far.status_code == 200
            time.sleep(0.5)
            busy = c.post("/api/review", json={"log": XML, "draws": 2})
            assert busy.status_code == 503 and busy.json()["error"].startswith("busy:")
        gone = time.monotonic()
        while (reply := c.post("/api/review", json={"log": XML, "draws": 2})).status_code == 503:
            assert time.monotonic() - gone < 10, "the far review kept its slot"  # it runs for most of a minute
            time.sleep(0.1)
        assert reply.status_code == 200 and reply.json()["rounds"]


# --- The page --------------------------------------------------------------------------------

def in_browser(test):
    for mark in IN_BROWSER:
        test = mark(test)
    return test


@pytest.fixture(scope="module")
def server(serve):
    with serve(create_app(running=2, waiting=4)) as url:
        yield url


@pytest.fixture
def page(offline_page, server):
    return offline_page(server, "/#view=review")


def _tiles(text):
    out, digits = [], []
    for ch in text:
        if ch.isdigit():
            digits.append(ch)
        else:
            out += [d + ch for d in digits]
            digits = []
    return out


def pct(x):
    return "" if x is None else f"{100 * x:.1f}%"


def pts(x):
    return "" if x is None else f"{x:.0f}"


def shown(page):
    return page.evaluate("""() => {
        const $ = (id) => document.getElementById(id);
        const tile = (id) => { const t = $(id).querySelector("[data-tile]"); return t ? t.dataset.tile : null; };
        const hand = [...$("review-hand").querySelectorAll(".tile:not(.small)")];
        const melds = [...$("review-hand").querySelectorAll(".tile.small")].map((t) => t.dataset.tile);
        return {
            where: $("review-where").textContent, marks: $("review-marks").textContent,
            made: tile("review-made"), best: tile("review-best"),
            win: [$("review-win-made").textContent, $("review-win-best").textContent, $("review-win-loss").textContent],
            points: [$("review-points-made").textContent, $("review-points-best").textContent,
                     $("review-points-loss").textContent],
            hand: hand.map((t) => t.dataset.tile), melds,
            raised: hand.filter((t) => t.classList.contains("made")).map((t) => t.dataset.tile),
            outlined: hand.filter((t) => t.classList.contains("best-tile")).map((t) => t.dataset.tile),
            compared: !$("review-compare").hidden, forced: !$("review-forced").hidden,
        };
    }""")


def check_turn(page, t, index, count, points=False):
    got = shown(page)
    assert got["where"] == f"{t['round']}, turn {t['turn']} · {index + 1} of {count}"
    assert got["hand"] == _tiles(t["hand"]) and got["raised"] == [t["made"]] and got["made"] == t["made"]
    assert got["melds"] == [tile for m in t["melds"] for tile in _tiles(m.replace("closed:", ""))]
    assert ("another seat has declared riichi" in got["marks"]) == t["danger"]
    if t["skipped"]:
        assert got["forced"] and not got["compared"] and "forced after riichi" in got["marks"]
        return
    assert got["compared"] and not got["forced"]
    assert got["best"] == t["best"] and len(got["outlined"]) == 1
    assert got["outlined"][0].replace("0", "5") == t["best"].replace("0", "5")
    assert got["win"] == [pct(t["win_made"]), pct(t["win_best"]), pct(t["win_loss"])]
    assert got["points"] == ([pts(t["points_made"]), pts(t["points_best"]), pts(t["points_loss"])] if points
                             else ["", "", ""])
    assert ("missed the best" in got["marks"]) == (not t["matched"])


def reviewed(page):
    page.click("#review-go")
    page.wait_for_selector("#review-result:not([hidden])")


def seat_options(page):
    return page.eval_on_selector_all("#review-seat option", "os => os.map(o => o.textContent)")


@in_browser
def test_a_pasted_log_is_reviewed_and_stepped_through_turn_by_turn(page):
    page.fill("#log-text", XML)
    page.wait_for_function("document.querySelector('#review-seat').options[1].textContent === '1: Bo Ma'")
    assert seat_options(page) == ["0: Ann", "1: Bo Ma", "2: Cy", "3: Di"]
    page.select_option("#review-seat", "2")
    page.fill("#review-draws", "5")
    with page.expect_request("**/api/review?progress=1") as asked:
        reviewed(page)
    assert asked.value.post_data_json == {"log": XML, "label": "pasted log", "seat": 2, "by": "win", "draws": 5}
    want = expected(XML, 2, "pasted log", draws=5)
    turns = [t for r in want["rounds"] for t in r["turns"]]
    assert any(t["danger"] for t in turns) and any(t["skipped"] for t in turns) and not all(t["matched"] for t in turns)
    summary = want["summary"]
    assert page.text_content("#review-summary").startswith(
        f"pasted log: seat 2 (Cy), ranked by win chance. The game: {summary['matched']}/{summary['decisions']} "
        f"discards as the best; win chance lost {pct(summary['win_loss'])} in all")
    assert page.is_disabled("#review-prev")
    # The buttons and the arrow keys in turn, to the last turn and one back.
    for i, t in enumerate(turns):
        check_turn(page, t, i, len(turns))
        if i + 1 < len(turns):
            page.click("#review-next") if i % 2 else page.keyboard.press("ArrowRight")
    assert page.is_disabled("#review-next")
    page.keyboard.press("ArrowRight")  # past the last: stays
    check_turn(page, turns[-1], len(turns) - 1, len(turns))
    page.keyboard.press("ArrowLeft")
    check_turn(page, turns[-2], len(turns) - 2, len(turns))
    page.click("#review-prev")
    check_turn(page, turns[-3], len(turns) - 3, len(turns))


@in_browser
def test_by_points_the_rounds_list_and_the_turn_strip_jump(page):
    page.fill("#log-text", XML)
    page.select_option("#review-by", "points")
    page.fill("#review-draws", "4")
    reviewed(page)
    want = expected(XML, 0, "pasted log", by="points", draws=4)
    turns = [t for r in want["rounds"] for t in r["turns"]]
    rows = page.eval_on_selector_all("#review-rounds tbody tr", "rs => rs.map(r => [...r.cells].map(c => c.textContent))")
    assert [row[0] for row in rows] == [r["label"] for r in want["rounds"]] == ["E1", "E2"]
    assert [row[1:3] + row[4:] for row in rows] == [[f"{r['matched']}/{r['decisions']}", pct(r["win_loss"]),
                                                    pts(r["points_loss"])] for r in want["rounds"]]
    check_turn(page, turns[0], 0, len(turns), points=True)
    page.click("#review-rounds button:text-is('E2')")
    second = next(i for i, t in enumerate(turns) if t["round"] == "E2")
    check_turn(page, turns[second], second, len(turns), points=True)
    assert page.text_content("#review-round-summary").startswith(
        f"E2: {want['rounds'][1]['matched']}/{want['rounds'][1]['decisions']} discards as the best")
    page.click("#review-strip button:nth-child(3)")
    check_turn(page, turns[second + 2], second + 2, len(turns), points=True)


@in_browser
def test_a_chosen_gzip_file_names_its_seats_and_is_reviewed(page):
    # A whole game of three with calls, kans, riichi and wins; its names need escaping.
    played = _played(3)
    page.set_input_files("#log-file", files=[{"name": "game.mjlog.gz", "mimeType": "application/gzip",
                                              "buffer": gzip.compress(played.xml.encode())}])
    page.wait_for_function("document.querySelector('#review-seat').options.length === 3")
    assert seat_options(page) == [f"{i}: {name}" for i, name in enumerate(played.names)]
    assert page.text_content("#log-info") == f"game.mjlog.gz: 3 players ({', '.join(played.names)})"
    page.select_option("#review-seat", "1")
    page.fill("#review-draws", "3")
    with page.expect_request("**/api/review?progress=1") as asked:
        reviewed(page)
    sent = asked.value.post_data_json
    assert gzip.decompress(base64.b64decode(sent.pop("log_base64"))).decode() == played.xml
    assert sent == {"label": "game.mjlog.gz", "seat": 1, "by": "win", "draws": 3}
    turns = [t for r in expected(played.xml, 1, draws=3)["rounds"] for t in r["turns"]]
    assert any(t["melds"] for t in turns) and any(t["skipped"] for t in turns) and any(t["danger"] for t in turns)
    assert page.text_content("#review-summary").startswith(f"game.mjlog.gz: seat 1 ({played.names[1]})")
    for i, t in enumerate(turns):
        check_turn(page, t, i, len(turns))
        page.keyboard.press("ArrowRight")


@in_browser
def test_a_bad_log_and_a_bad_setting_show_their_messages(page):
    page.click("#review-go")
    assert page.text_content("#review-error") == "paste a game's log or choose its file first"
    page.fill("#log-text", "hello")
    page.wait_for_selector("#review-error:not([hidden])")
    page.wait_for_function("document.querySelector('#review-error').textContent.startsWith('not a game log')")
    page.fill("#log-text", XML)
    page.wait_for_function("document.querySelector('#review-error').hidden")
    page.fill("#review-draws", "31")
    page.click("#review-go")
    page.wait_for_selector("#review-error:not([hidden])")
    assert page.text_content("#review-error") == "draws must be 0 to 30, got 31"
    assert page.is_hidden("#review-result")


@in_browser
def test_cancel_stops_a_far_review(page):
    page.fill("#log-text", FAR)
    page.click("#review-go")
    page.wait_for_selector("#review-cancel:not([hidden])")
    clicked = time.monotonic()
    page.click("#review-cancel")
    page.wait_for_selector("#review-error:not([hidden])")
    assert page.text_content("#review-error") == "cancelled"
    assert time.monotonic() - clicked < 20 and page.is_hidden("#review-progress")


@in_browser
def test_a_late_players_answer_keeps_the_reviews_error(page):
    # The log's seats are asked a moment after typing; a server busy with the review may answer
    # after the review was cancelled, and that answer must not wipe "cancelled".
    held = []
    page.route("**/api/review/players", held.append)
    page.fill("#log-text", FAR)
    page.click("#review-go")
    page.wait_for_selector("#review-cancel:not([hidden])")
    page.click("#review-cancel")
    page.wait_for_selector("#review-error:not([hidden])")
    while not held:
        page.wait_for_timeout(50)
    for route in held:
        route.fallback()
    page.wait_for_selector("#log-info:has-text('players')")
    assert page.is_visible("#review-error") and page.text_content("#review-error") == "cancelled"


@in_browser
def test_the_tabs_switch_the_views_and_the_address_keeps_the_view(page, server):
    assert page.is_visible("#view-review") and page.is_hidden("#view-analyse")
    assert page.text_content("#title") == "Review a game"
    page.click("#tab-analyse")
    assert page.is_visible("#view-analyse") and page.is_hidden("#view-review")
    assert "view=" not in page.url and page.get_attribute("#tab-analyse", "aria-selected") == "true"
    page.click("#tab-review")
    assert "view=review" in page.url and page.get_attribute("#tab-review", "aria-selected") == "true"
    link = page.url
    page.goto(server + "/")
    assert page.is_visible("#view-analyse") and page.is_hidden("#view-review")
    page.goto(link)
    assert page.is_visible("#view-review")
    # The arrows step turns only in the review view, and never inside a text box.
    page.fill("#log-text", XML)
    page.fill("#review-draws", "2")
    reviewed(page)
    page.focus("#review-draws")
    page.keyboard.press("ArrowRight")
    assert shown(page)["where"].endswith("· 1 of 12")
    page.click("#review-summary")
    page.keyboard.press("ArrowRight")
    assert shown(page)["where"].endswith("· 2 of 12")


def test_the_review_script_fetches_nothing_from_elsewhere(client):
    text = client.get("/static/review.js").text
    assert "function showTurn" in text and "http://" not in text and "https://" not in text

