"""One outlook and one ranking in each of their dict forms: the batch records, `Result.to_dict`
and `morvel-hand --json`, key for key, in order, and value for value."""

import concurrent.futures
import io
import json

import pytest

import morvel_analysis as ma
from morvel_analysis.commands import batch, hand as cli
from morvel_analysis.batch import Request, analyse_many

RESTING = "123m456p789s11z23m"  # waits on 1m and 4m
DRAWN = "123m04p789s1122z55m"  # 1 from ready; the red 0p is one of the discards that keep it
DRAWS = 3


def ordered(value):
    """`value` with every dict as its list of items, so that comparing also compares key order."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value


@pytest.fixture(scope="module")
def truth():
    analyst = ma.Analyst()
    view = analyst.outlook(RESTING, draws=DRAWS, visible="9s")
    priced = analyst.outlook(RESTING, draws=DRAWS, visible="9s", price=lambda hand, kind: 1000.0)
    ranking = analyst.rank_discards(DRAWN, draws=DRAWS)
    assert priced.ready == view.ready and priced.win == view.win and priced.points is not None
    assert "5p" in [d.tile for d in ranking] and len(ranking) > 1
    return view, priced, ranking, analyst.shanten(DRAWN)


def improving(view):
    return [{"tile": d.tile, "left": d.left} for d in view.improving]


def test_batch_records(truth):
    view, _, ranking, shanten = truth
    out = io.StringIO()
    lines = json.dumps({"hand": RESTING, "visible": "9s"}) + "\n" + DRAWN + "\n"
    assert batch.run(["-", "--draws", str(DRAWS), "--workers", "1", "--no-progress"], stdin=io.StringIO(lines),
                     stdout=out, stderr=io.StringIO()) == 0
    # Records come as they finish (the farther hand first, on one thread): each says its line.
    resting, drawn = sorted(map(json.loads, out.getvalue().splitlines()), key=lambda r: r["line"])
    # Each record says what it answered, settings included, so that a rerun can check it.
    settings = {"draws": DRAWS, "players": 4, "beam": None}
    assert ordered(resting) == ordered({
        "line": 1, "hand": RESTING, "melds": 0, "visible": "9s", **settings, "shanten": 0,
        "ready": view.ready[-1], "win": view.win[-1], "improving": improving(view)})
    assert ordered(drawn) == ordered({
        "line": 2, "hand": DRAWN, "melds": 0, "visible": "", **settings, "shanten": shanten, "best": ranking[0].tile,
        "discards": [{"tile": d.tile, "ready": d.outlook.ready[-1], "win": d.outlook.win[-1],
                      "improving": improving(d.outlook)} for d in ranking]})


def test_result_to_dict(truth):
    view, _, ranking, shanten = truth
    with concurrent.futures.ThreadPoolExecutor(1) as executor:
        resting, drawn = analyse_many([Request(RESTING, visible="9s"), Request(DRAWN)], executor=executor,
                                      draws=DRAWS)
    settings = {"draws": DRAWS, "players": 4, "beam": None}
    assert ordered(resting.to_dict()) == ordered({
        "index": 0, "hand": RESTING, "melds": 0, "visible": "9s", **settings, "shanten": 0,
        "ready": list(view.ready), "win": list(view.win), "improving": improving(view)})
    assert ordered(drawn.to_dict()) == ordered({
        "index": 1, "hand": DRAWN, "melds": 0, "visible": "", **settings, "shanten": shanten,
        "discards": [{"tile": d.tile, "ready": list(d.outlook.ready), "win": list(d.outlook.win),
                      "improving": improving(d.outlook)} for d in ranking]})


def test_command_json(truth):
    _, priced, ranking, shanten = truth
    out = io.StringIO()
    assert cli.run([RESTING, "--draws", str(DRAWS), "--visible", "9s", "--worth", "1000", "--json"], out=out) == 0
    assert ordered(json.loads(out.getvalue())) == ordered({
        "hand": "12233m456p789s11z", "melds": 0, "visible": "9s", "players": 4, "draws": DRAWS, "beam": None,
        "changes": {"tegawari": False, "shanten_down": False, "extra": 1},
        "shanten": 0, "state": "resting", "improving": improving(priced), "tiles_left": priced.tiles_left,
        "ready": list(priced.ready), "win": list(priced.win), "points": list(priced.points),
        "expected_points": list(priced.expected_points), "points_win": list(priced.points_win)})
    out = io.StringIO()
    assert cli.run([DRAWN, "--draws", str(DRAWS), "--json"], out=out, err=io.StringIO()) == 0
    # The command writes a discarded five as red when every five of its suit held is red.
    assert ordered(json.loads(out.getvalue())) == ordered({
        "hand": "12355m40p789s1122z", "melds": 0, "visible": "", "players": 4, "draws": DRAWS, "beam": None,
        "changes": {"tegawari": False, "shanten_down": False, "extra": 1},
        "shanten": shanten, "state": "drawn",
        "discards": [{"tile": "0p" if d.tile == "5p" else d.tile, "improving": improving(d.outlook),
                      "tiles_left": d.outlook.tiles_left, "ready": list(d.outlook.ready),
                      "win": list(d.outlook.win), "points": None, "expected_points": None, "points_win": None}
                     for d in ranking]})
