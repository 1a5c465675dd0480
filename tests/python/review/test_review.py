"""The review of a played game: each decision's discards ranked as the analysis ranks them, the
made one against the best, the forced turns after riichi skipped, the danger marked; the
summaries; `morvel-review`'s table, JSON lines and HTML page, and its refusals."""

import io
import json

import pytest

import morvel_analysis as ma
from generator import games
from morvel_analysis.commands.review import run
from morvel_analysis.logs import parse_log, decisions
from morvel_analysis.logs.html import review_html
from morvel_analysis.logs.review import review, review_form, turn_record

DRAWS = 4  # few draws keep the rankings quick; the review looks as far as each turn's draws left


@pytest.fixture(scope="module")
def played():
    # A seed whose game has calls and riichi in it, so that every kind of turn is met.
    for seed in range(40):
        game = games.play(seed, rounds=3)
        parsed = parse_log(game.xml)
        ds = list(decisions(parsed))
        if any(d.riichi for d in ds) and any(d.melds for d in ds) and any(d.others_riichi for d in ds):
            return parsed
    pytest.fail("no seeded game with riichi and calls")


@pytest.mark.parametrize("by", ["win", "points"])
def test_each_turn_is_the_analysis_of_what_the_seat_knew(played, by):
    seat = next(d.seat for d in decisions(played) if d.riichi)
    reviewed = review(played, seat, by=by, draws=DRAWS, workers=2)
    assert [t.decision for t in reviewed.turns] == list(decisions(played, seat))
    analyst = ma.Analyst()
    for t in reviewed.turns:
        d = t.decision
        if d.riichi:
            # Forced after the seat's own riichi: nothing ranked.
            assert t.skipped == "riichi" and t.best is None and not t.matched
            continue
        assert t.skipped is None and t.draws == min(DRAWS, d.draws_left)
        scoring = None
        if by == "points":
            scoring = ma.Scoring(seat_wind=f"{d.seat_wind + 1}z", round_wind=f"{d.round_wind + 1}z", dora=d.dora,
                                 honba=d.honba, riichi_sticks=d.sticks,
                                 rules=ma.ScoringRules(red_fives=(1, 1, 1) if d.red else (0, 0, 0)))
        ranked = analyst.rank_discards(d.hand, melds=list(d.melds) or 0, draws=t.draws, visible=d.visible,
                                       scoring=scoring, order=by)
        for x in ranked:
            assert t.win[x.tile] == x.outlook.win[-1]
            if by == "points":
                assert t.points[x.tile] == x.outlook.expected_points[-1]
        values = t.points if by == "points" else t.win
        assert values[t.best] == max(values.values())
        loss = t.points_loss if by == "points" else t.win_loss
        assert loss >= 0 and t.matched == (loss == 0)
        assert t.danger == bool(d.others_riichi)


def test_a_discard_that_gives_up_a_shanten_is_valued_on_its_own(played):
    reviewed = review(played, 0, draws=DRAWS, workers=1)
    analyst = ma.Analyst()
    raised = [t for t in reviewed.turns if t.skipped is None and t.made not in
              {x.tile for x in analyst.rank_discards(t.decision.hand, melds=list(t.decision.melds) or 0,
                                                     draws=t.draws, visible=t.decision.visible)}]
    assert raised, "the generator throws a tile at random now and then"
    for t in raised:
        d = t.decision
        rest = ma.parse_tiles(d.hand)
        gone = ma.parse_tiles(d.made)
        left = ma.format_tiles(ma.Tiles(tuple(a - b for a, b in zip(rest.counts, gone.counts)),
                                        tuple(a - b for a, b in zip(rest.red, gone.red))))
        alone = analyst.outlook(left, melds=list(d.melds) or 0, draws=t.draws, visible=d.visible + d.made)
        assert t.win[d.made] == alone.win[-1]


def test_the_summaries_count_the_turns(played):
    reviewed = review(played, 1, draws=DRAWS)
    rounds, game = reviewed.rounds(), reviewed.summary()
    counted = [t for t in reviewed.turns if t.skipped is None]
    assert game.decisions == len(counted) == sum(r.decisions for r in rounds)
    assert game.matched == sum(t.matched for t in counted) == sum(r.matched for r in rounds)
    assert game.win_loss == pytest.approx(sum(t.win_loss for t in counted))
    assert game.largest_win_loss == max(t.win_loss for t in counted)
    assert [r.label for r in rounds] == [rd.deal.label for rd in played.rounds]


def test_the_command_writes_a_table_json_lines_and_a_page(played, tmp_path):
    log = tmp_path / "game.mjlog"
    log.write_text(games.play(3, rounds=2).xml)
    out = io.StringIO()
    assert run([str(log), "--json", "--draws", str(DRAWS), "--seat", "2", "--workers", "1"], out=out) == 0
    lines = [json.loads(line) for line in out.getvalue().splitlines()]
    game = parse_log(log.read_bytes())
    want = review(game, 2, draws=DRAWS, workers=1)
    assert lines == [turn_record(str(log), t) for t in want.turns]
    assert {"round", "turn", "hand", "made", "best", "win_loss", "points_loss"} <= set(lines[0])
    page = tmp_path / "review.html"
    table = io.StringIO()
    assert run([str(log), "--draws", str(DRAWS), "--seat", "2", "--html", str(page)], out=table) == 0
    text = table.getvalue()
    assert "seat 2" in text and f"{want.summary().matched}/{want.summary().decisions} as the best" in text
    html = page.read_text()
    assert html.startswith("<!doctype html>") and "tileSvg" in html and "<link" not in html
    # The page's data is the review's form.
    data = html.split('<script type="application/json" id="review">')[1].split("</script>")[0]
    assert json.loads(data)["games"][0] == json.loads(json.dumps(review_form(str(log), want)))


def test_the_page_keeps_a_log_s_text_out_of_its_scripts():
    form = {"log": "</script><script>alert(1)</script>", "seat": 0, "name": "<b>&", "by": "win", "rounds": []}
    page = review_html([form])
    assert page.count("</script>") == 2  # the data's own element and the script's
    assert "alert(1)" in page and "<script>alert" not in page
    assert "&lt;/script&gt;" in page  # the title, escaped


def test_a_player_is_found_by_name_and_refusals_are_one_line(played, tmp_path):
    log = tmp_path / "game.json"
    game = games.play(5, rounds=1)
    log.write_text(game.json)
    names = parse_log(game.json).names
    out, err = io.StringIO(), io.StringIO()
    assert run([str(log), "--player", names[1], "--json", "--draws", "2"], out=out, err=err) == 0
    assert {json.loads(line)["seat"] for line in out.getvalue().splitlines()} == {1}
    bad = tmp_path / "not-a-log.txt"
    bad.write_text("hello")
    cases = [
        ([str(log), "--player", "nobody"], f"morvel-review: {log}: no player named 'nobody' (the players: "
                                           f"{', '.join(names)})"),
        ([str(log), "--seat", "7"], f"morvel-review: {log}: seat must be 0 to 3, got 7"),
        ([str(bad)], f"morvel-review: {bad}: not a game log: neither the XML form (<mjloggm>) nor the JSON one "
                     '({"log": ...})'),
        ([str(tmp_path / "missing.mjlog")], None),
    ]
    for argv, message in cases:
        err = io.StringIO()
        assert run(argv, out=io.StringIO(), err=err) == 1
        lines = err.getvalue().splitlines()
        assert len(lines) == 1 and lines[0].startswith("morvel-review: ")
        if message is not None:
            assert lines[0] == message
    with pytest.raises(ValueError, match="^by must be 'win' or 'points', got 'speed'$"):
        review(played, 0, by="speed")


class _Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_shows_on_a_terminal_only(tmp_path):
    log = tmp_path / "game.mjlog"
    log.write_text(games.play(2, rounds=1).xml)
    decided = len(list(decisions(parse_log(log.read_bytes()), 0)))
    for err, argv, shown in ((_Terminal(), [], True), (_Terminal(), ["--no-progress"], False),
                             (io.StringIO(), [], False)):
        assert run([str(log), "--draws", "2", "--json", *argv], out=io.StringIO(), err=err) == 0
        text = err.getvalue()
        assert (f"log 1/1, decision {decided}/{decided}" in text) == shown
        assert shown or text == ""


def test_a_red_five_shown_as_a_dora_indicator_is_priced_as_a_red_five_seen():
    from morvel_analysis.logs.review import review_turn
    turn = next(d for seed in range(12) for players in (3, 4)
                for d in decisions(parse_log(games.play(seed, players, True, seed % 2 == 0, 3).xml)) if "0" in d.dora
                and not d.riichi)
    assert "0" in turn.visible
    t = review_turn(turn, "points", 2)
    scoring = ma.Scoring(seat_wind=f"{turn.seat_wind + 1}z", round_wind=f"{turn.round_wind + 1}z", dora=turn.dora,
                         honba=turn.honba, riichi_sticks=turn.sticks,
                         rules=ma.ScoringRules(red_fives=(1, 1, 1), players=turn.players))
    ranked = ma.Analyst().rank_discards(turn.hand, melds=list(turn.melds) or 0, draws=t.draws, visible=turn.visible,
                                        players=turn.players, scoring=scoring, order="points")
    assert {x.tile: x.outlook.expected_points[-1] for x in ranked}.items() <= t.points.items()


def test_a_closed_pipe_ends_quietly(tmp_path):
    import subprocess
    import sys
    log = tmp_path / "game.mjlog"
    log.write_text(games.play(1, rounds=4).xml)
    # Far more than a pipe holds: the reader is gone while the command still writes.
    proc = subprocess.Popen([sys.executable, "-c", "import sys; from morvel_analysis.commands.review import main; "
                             "sys.exit(main())", *[str(log)] * 12, "--json", "--no-progress", "--draws", "2"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read()
        proc.wait(timeout=120)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 141
    assert "Traceback" not in err and "Error" not in err


def test_a_full_disk_on_standard_output_is_one_line_and_status_1(tmp_path):
    import os
    import subprocess
    import sys
    if not os.path.exists("/dev/full"):
        pytest.skip("needs /dev/full")
    log = tmp_path / "game.mjlog"
    log.write_text(games.play(1, rounds=1).xml)
    with open("/dev/full", "w") as full:
        proc = subprocess.run([sys.executable, "-c", "import sys; from morvel_analysis.commands.review import main; "
                               "sys.exit(main())", str(log), "--json", "--no-progress", "--draws", "1"],
                              stdout=full, stderr=subprocess.PIPE, text=True, timeout=300)
    assert proc.returncode == 1
    assert proc.stderr == "morvel-review: error: cannot write standard output: No space left on device\n"
