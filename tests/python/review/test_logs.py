"""The game logs read and replayed: games played here and written in both forms read back as the
game played, and give the same decisions, which agree with what each seat knew in the play;
files plain and gzipped; the rare steps in rounds written by hand; and the errors, each one
`LogError` naming what is wrong and, for a round that breaks the rules, the round and the step."""

import dataclasses
import functools
import gzip
import json
import re
from pathlib import Path

import pytest

from generator import games
from morvel_analysis.logs import (Call, Discard, Draw, Game, LogError, NewDora, Riichi, Round, RoundEnd, decisions,
                                  parse_log, read_log, read_mjlog, read_tenhou6)

FIXTURES = Path(__file__).parent / "fixtures"

READERS = {"xml": read_mjlog, "json": read_tenhou6}

# seed, players, red fives, east-south, rounds at most.
PLAYED = [
    (3, 4, True, False, 4), (8, 4, True, False, 4), (1, 4, True, False, 4), (7, 4, True, False, 4),
    (2, 4, True, True, 9), (1, 4, True, True, 6), (1, 4, False, False, 4), (5, 4, False, False, 4),
    (3, 4, False, True, 6), (4, 4, False, True, 6),
    (1, 3, True, False, 4), (2, 3, True, False, 4), (1, 3, True, True, 6), (2, 3, True, True, 6),
    (4, 3, True, True, 6), (7, 3, True, False, 4), (1, 3, False, False, 4), (2, 3, False, True, 6),
    (1, 3, False, True, 6),
]
CLEAN = PLAYED[0]  # one both readers follow, for the tests of other things

# Both readers give the scores and deltas in points (the XML form writes hundreds).
XML_POINTS = 1

def _ids(p):
    seed, players, red, south, rounds = p
    return f"seed{seed}-{players}p-{'red' if red else 'plain'}-{'south' if south else 'east'}"


@functools.lru_cache(maxsize=None)
def played(params):
    seed, players, red, south, rounds = params
    return games.play(seed, players, red, south, rounds)


def game_params(form, texts=False):
    """The games as parameters."""
    return [pytest.param(p, id=_ids(p)) for p in PLAYED]


def played_game(g):
    return Game(g.players, g.red, g.names, tuple(Round(r.deal, tuple(r.steps)) for r in g.rounds))


def one_form(game, points=1, json_form=False):
    """The game with what differs only by the form made the same. The XML form writes scores in
    hundreds (`points` scales them back). A meld's tiles come in copy order from the XML form
    and as written from the JSON one, which says which was called but no order: they are
    sorted. The JSON form's added kan does not say whom its pon was called from."""
    rounds = []
    for r in game.rounds:
        steps = []
        for s in r.steps:
            if isinstance(s, Call) and json_form:
                s = dataclasses.replace(s, tiles=tuple(sorted(s.tiles)),
                                        from_seat=None if s.kind == "added_kan" else s.from_seat)
            elif isinstance(s, RoundEnd):
                s = dataclasses.replace(s, deltas=tuple(points * d for d in s.deltas))
            steps.append(s)
        deal = dataclasses.replace(r.deal, scores=tuple(points * x for x in r.deal.scores))
        rounds.append(Round(deal, tuple(steps)))
    return dataclasses.replace(game, rounds=tuple(rounds))


def read(g, form):
    return read_mjlog(g.xml) if form == "xml" else read_tenhou6(g.json)


# The played games, read.

@pytest.mark.parametrize("params", game_params("xml"))
def test_the_xml_form_reads_the_game_played(params):
    g = played(params)
    game = read_mjlog(g.xml)
    assert (game.players, game.red, game.names) == (g.players, g.red, g.names)
    expected = played_game(g)
    assert len(game.rounds) == len(expected.rounds)
    for got, want in zip(one_form(game, points=XML_POINTS).rounds, expected.rounds):
        assert got.deal == want.deal
        assert got.steps == want.steps


@pytest.mark.parametrize("params", game_params("json"))
def test_the_json_form_reads_the_game_played(params):
    g = played(params)
    game = read_tenhou6(g.json)
    assert (game.players, game.red, game.names) == (g.players, g.red, g.names)
    expected = one_form(played_game(g), json_form=True)
    assert len(game.rounds) == len(expected.rounds)
    for got, want in zip(one_form(game, json_form=True).rounds, expected.rounds):
        assert got.deal == want.deal
        assert got.steps == want.steps


@pytest.mark.parametrize("params", game_params("json", texts=True))
def test_both_forms_give_one_game_and_the_same_decisions(params):
    g = played(params)
    xml, js = read_mjlog(g.xml), read_tenhou6(g.json)
    assert one_form(xml, points=XML_POINTS, json_form=True) == one_form(js, json_form=True)
    mine, theirs = list(decisions(xml)), list(decisions(js))
    assert len(mine) == len(theirs) == len(g.seen)
    for a, b in zip(mine, theirs):
        assert a == b


def test_both_forms_give_the_scores_in_points():
    g = played(CLEAN)
    xml, js = read_mjlog(g.xml), read_tenhou6(g.json)
    assert [r.deal.scores for r in xml.rounds] == [r.deal.scores for r in js.rounds]
    assert [r.steps[-1].deltas for r in xml.rounds] == [r.steps[-1].deltas for r in js.rounds]


# The decisions against the play's own record.

_SUITS = "mpsz"


def tiles(text):
    """Sorted model tiles of a text in the notation (`0` the red five), parsed here."""
    assert re.fullmatch(r"(?:\d+[mpsz])*", text), text
    out = []
    for digits, suit in re.findall(r"(\d+)([mpsz])", text):
        s = _SUITS.index(suit)
        for d in map(int, digits):
            out.append(34 + s if d == 0 else 27 + d - 1 if s == 3 else 9 * s + d - 1)
    return tuple(sorted(out))


def as_seen(d):
    return dict(
        round=d.round, seat=d.seat, turn=d.turn, hand=tiles(d.hand),
        melds=tuple((m.startswith("closed:"), tiles(m.removeprefix("closed:"))) for m in d.melds),
        visible=tiles(d.visible), dora=tiles(d.dora), draws_left=d.draws_left, riichi=d.riichi,
        others_riichi=d.others_riichi, declares=d.declares, made=tiles(d.made)[0], after_call=d.after_call,
        sticks=d.sticks, seat_wind=d.seat_wind)


def label(deal):
    return f"{'ESWN'[deal.round_wind]}{deal.number + 1}" + (f"-{deal.honba}" if deal.honba else "")


@pytest.mark.parametrize("form, params", [
    pytest.param(form, p.values[0], id=f"{form}-{p.id}", marks=p.marks)
    for form in ("xml", "json") for p in game_params(form)])
def test_the_decisions_agree_with_what_each_seat_knew(params, form):
    g = played(params)
    made = list(decisions(read(g, form)))
    assert len(made) == len(g.seen)
    for d, seen in zip(made, g.seen):
        want = dataclasses.asdict(seen)
        del want["tsumogiri"]  # a step's, not a decision's
        assert as_seen(d) == want
        deal = g.rounds[d.round].deal
        assert (d.label, d.round_wind, d.honba, d.players, d.red) == \
            (label(deal), deal.round_wind, deal.honba, g.players, g.red)


@pytest.mark.parametrize("params", game_params("xml")[:4])
def test_one_seats_decisions_are_its_own_in_order(params):
    game = read_mjlog(played(params).xml)
    every = list(decisions(game))
    for seat in range(game.players):
        assert list(decisions(game, seat)) == [d for d in every if d.seat == seat]


def test_the_games_played_hold_every_kind_of_step():
    """The games above are worth reading only if they play what the readers must follow."""
    found = set()
    for params in PLAYED:
        g = played(params)
        for r in g.rounds:
            steps = r.steps
            if r.deal.honba:
                found.add("honba")
            if r.deal.sticks:
                found.add("sticks on the table")
            if r.deal.round_wind:
                found.add("south")
            for i, s in enumerate(steps):
                after = steps[i + 1] if i + 1 < len(steps) else None
                if isinstance(s, Call):
                    found.add(f"{g.players}p {s.kind}")
                    if any(t >= 34 for t in s.tiles):
                        found.add("a red five in a meld")
                    if s.from_seat is not None and s.kind != "added_kan":
                        found.add(f"{g.players}p {s.kind} from {(s.from_seat - s.seat) % g.players}")
                elif isinstance(s, Discard):
                    if s.tile >= 34:
                        found.add("a red five discarded")
                    if s.riichi:
                        found.add("riichi" + (" on the tile drawn" if s.tsumogiri else ""))
                        if isinstance(after, Riichi):
                            found.add("riichi accepted")
                    if s.tsumogiri:
                        found.add("tsumogiri")
                elif isinstance(s, RoundEnd):
                    found.add(f"{g.players}p " + (s.kind if s.kind == "draw" else "ron" if s.from_seat is not None
                                                  else "self-draw"))
    wanted = {"honba", "sticks on the table", "south", "a red five in a meld", "a red five discarded",
              "riichi", "riichi on the tile drawn", "riichi accepted", "tsumogiri"}
    for p in (4, 3):
        wanted |= {f"{p}p {k}" for k in ("pon", "kan", "added_kan", "closed_kan", "draw", "ron", "self-draw")}
        wanted |= {f"{p}p pon from {rel}" for rel in range(1, p)} | {f"{p}p kan from {rel}" for rel in range(1, p)}
    wanted |= {"4p chi", "4p chi from 3", "3p north"}
    assert wanted - found == set()
    assert "3p chi" not in found and "4p north" not in found


# Files.

@pytest.mark.parametrize("packed", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("form", ["xml", "json"])
def test_a_log_file_is_read_plain_or_gzipped(tmp_path, form, packed):
    g = played(CLEAN)
    text = g.xml if form == "xml" else g.json
    data = gzip.compress(text.encode()) if packed else text.encode()
    path = tmp_path / ("game.mjlog" if form == "xml" else "game.json")
    path.write_bytes(data)
    expected = READERS[form](text)
    assert expected.rounds
    assert read_log(path) == expected
    assert read_log(str(path)) == expected
    assert parse_log(data) == expected


@pytest.mark.parametrize("form", ["xml", "json"])
def test_parse_log_takes_text_with_a_byte_order_mark_and_leading_space(form):
    g = played(CLEAN)
    text = g.xml if form == "xml" else g.json
    expected = READERS[form](text)
    assert parse_log(text) == expected
    assert parse_log(b"\xef\xbb\xbf\n  " + text.encode()) == expected
    assert parse_log(gzip.compress(("\ufeff" + text).encode())) == expected


def test_names_are_unquoted_from_the_xml_form():
    g = played(CLEAN)
    assert read_mjlog(g.xml).names == read_tenhou6(g.json).names == ("Ａ子", "b&o <x>", "c%20d", "Dee")


# Rounds written by hand, each in both forms.

def fixture(name, form):
    return READERS[form]((FIXTURES / f"{name}.{form}").read_text(encoding="utf-8"))


def both(name):
    xml, js = fixture(name, "xml"), fixture(name, "json")
    assert one_form(xml, points=XML_POINTS, json_form=True) == one_form(js, json_form=True)
    made = list(decisions(xml))
    assert list(decisions(js)) == made
    return xml, made


def test_a_kan_added_to_a_pon_can_be_robbed():
    game, made = both("robbed_kan")
    steps = game.rounds[0].steps
    assert steps[-2] == Call(1, "added_kan", (26, 26, 26, 26), 26, 0)
    # No new dora and no replacement: the kan never stood.
    assert steps[-1] == RoundEnd("win", (2,), 1, (0, -2000, 2000, 0))
    assert not any(isinstance(s, NewDora) for s in steps)
    assert [(d.seat, d.made, d.after_call) for d in made] == \
        [(0, "9s", False), (1, "1z", True), (2, "9p", False), (3, "9p", False), (0, "1z", False)]
    assert made[1].melds == ("999s",)
    assert made[0].hand == "23408p9s11234567z"


def test_four_kans_in_a_round_each_with_its_dora_and_replacement():
    game, made = both("four_kans")
    steps = game.rounds[0].steps
    kans = [s.kind for s in steps if isinstance(s, Call) and s.kind != "pon"]
    assert kans == ["closed_kan", "closed_kan", "kan", "added_kan"]
    assert [s.indicator for s in steps if isinstance(s, NewDora)] == [4, 4, 4, 8]
    # Each kan is followed by its dora and then the replacement draw.
    for i, s in enumerate(steps):
        if isinstance(s, Call) and s.kind != "pon":
            assert isinstance(steps[i + 1], NewDora)
            assert isinstance(steps[i + 2], Draw) and steps[i + 2].seat == 0
    assert steps[-1] == RoundEnd("win", (0,), None, (48000, -16000, -16000, -16000))
    first, last = made[0], made[-1]
    assert first.melds == ("closed:1111m", "closed:2222p")
    assert first.hand == "349s55777z"
    assert first.dora == "555m"
    # Of the 70 live tiles seat 0 draws one and two replacements before its first discard;
    # then a draw a seat; the two replacements later come after the last decision.
    assert [d.draws_left for d in made] == [67 // 4, 66 // 4, 66 // 4, 65 // 4, 64 // 4, 63 // 4]
    assert last.seat == 3 and last.made == "7z"


def test_three_players_set_norths_aside_and_draw_again():
    game, made = both("north")
    assert (game.players, game.red, game.names) == (3, True, ("East", "South", "West"))
    steps = game.rounds[0].steps
    norths = [s for s in steps if isinstance(s, Call) and s.kind == "north"]
    assert norths == [Call(0, "north", (30,)), Call(1, "north", (30,))]
    pons = [s for s in steps if isinstance(s, Call) and s.kind == "pon"]
    # With three players the seat after is one on, the seat before two on.
    assert [(p.seat, p.from_seat, p.called) for p in pons] == [(0, 2, 29), (0, 1, 35)]
    assert steps[-1] == RoundEnd("win", (2,), 0, (-3900, 0, 3900))
    # Replacements for the norths come off the 55 live tiles.
    assert [d.draws_left for d in made] == [53 // 3, 51 // 3, 50 // 3, 50 // 3, 49 // 3, 49 // 3]
    assert [d.seat_wind for d in made] == [0, 1, 2, 0, 1, 0]
    # The norths set aside are in sight, the seat's own and the others'.
    assert made[2].visible == "12446z"
    assert made[-1].melds == ("333z", "055p")


def test_a_melds_text_does_not_hang_on_the_order_of_its_tiles():
    game = fixture("north", "xml")
    rnd = game.rounds[0]
    pon = next(s for s in rnd.steps if isinstance(s, Call) and s.called == 35)
    assert pon.tiles == (35, 13, 13)
    turned = dataclasses.replace(pon, tiles=(13, 35, 13))
    steps = tuple(turned if s is pon else s for s in rnd.steps)
    other = dataclasses.replace(game, rounds=(Round(rnd.deal, steps),))
    assert [d.melds for d in decisions(other)] == [d.melds for d in decisions(game)]


def test_two_seats_win_on_one_riichi_discard():
    game, made = both("double_win")
    steps = game.rounds[0].steps
    # The riichi discard is won on: its stick is never put down.
    assert steps == (Draw(0, 32), Discard(0, 8, False, True), RoundEnd("win", (1, 3), 0, (-11900, 8000, 0, 3900)))
    (d,) = made
    assert (d.label, d.declares, d.riichi, d.sticks, d.honba) == ("E1-1", True, False, 2, 1)
    assert d.hand == "1234069m406s5566z"


def test_a_seat_passed_over_by_a_pon_calls_a_later_discard():
    xml = fixture("skipped_seat", "xml")
    assert len(list(decisions(xml))) == 5
    js = fixture("skipped_seat", "json")
    assert one_form(js, json_form=True) == one_form(xml, points=XML_POINTS, json_form=True)


def test_the_xml_form_of_a_seat_passed_over_reads():
    game = fixture("skipped_seat", "xml")
    steps = game.rounds[0].steps
    assert [(s.seat, s.kind, s.called, s.from_seat) for s in steps if isinstance(s, Call)] == \
        [(3, "pon", 29, 1), (2, "pon", 28, 0)]
    assert [d.seat for d in decisions(game)] == [0, 1, 3, 0, 2]


# Errors.

NOT_LOGS = [
    ("hello", "not a game log: neither the XML form"),
    (b"\x1f\x8b\x08\x00broken", "not a game log: a broken gzip file"),
    (b"\xff\xfe<\x00m\x00", "not a game log: neither text nor gzip"),
    ("<html><body/></html>", "not an XML game log: its root is <html>, not <mjloggm>"),
    ("<mjloggm ver=", "not an XML game log"),
    ('<mjloggm ver="2.3"><GO type="1" lobby="0"/><UN n0="a"/><TAIKYOKU oya="0"/></mjloggm>',
     "an XML game log without a round"),
    ('{"log": []}', 'not a JSON game log: no "log" of rounds'),
    ('{"log": [[[0, 0, 0], [], [11], []]]}', "not a JSON game log: a round has 3 or 4 seats"),
    ('{"log": [[0, 0', "not a JSON game log"),
]


@pytest.mark.parametrize("data, message", NOT_LOGS)
def test_what_is_no_log_is_refused(data, message):
    with pytest.raises(LogError) as e:
        parse_log(data)
    assert str(e.value).startswith(message)


# A round written by hand: seat 0 holds 1m-3m four each and a 4m; seat 1 4m-7m (the red 5m,
# 16, with them), seat 2 7m-1p, seat 3 1p-4p; the dora indicator a 6z.
_HANDS = [list(range(13 * s, 13 * s + 13)) for s in range(4)]


def xml_round(steps, red=True):
    hai = " ".join(f'hai{s}="{",".join(map(str, h))}"' for s, h in enumerate(_HANDS))
    return (f'<mjloggm ver="2.3"><GO type="{1 if red else 3}" lobby="0"/><UN n0="a" n1="b" n2="c" n3="d"/>'
            f'<TAIKYOKU oya="0"/><INIT seed="0,0,0,0,0,130" ten="250,250,250,250" oya="0" {hai}/>{steps}'
            f'<RYUUKYOKU ba="0,0" sc="250,0,250,0,250,0,250,0"/></mjloggm>')


def json_round(takes, discards, red=True):
    hands = [[games.code_of(n, red) for n in h] for h in _HANDS]
    log = [[0, 0, 0], [25000] * 4, [46], []]
    for s in range(4):
        log += [hands[s], takes.get(s, []), discards.get(s, [])]
    log.append(["流局", [0, 0, 0, 0]])
    return json.dumps({"name": ["a", "b", "c", "d"], "rule": {"aka": 1 if red else 0}, "log": [log]})


def _empty_wall():
    # 70 tiles drawn and thrown back, then a 71st draw.
    free = [n for n in range(52, 136) if n != 130]
    xml = "".join(f"<{'TUVW'[i % 4]}{n}/><{'DEFG'[i % 4]}{n}/>" for i, n in enumerate(free[:70]))
    takes = {s: [games.code_of(n, True) for n in free[s:71:4]] for s in range(4)}
    discards = {s: [60] * len(free[s:70:4]) for s in range(4)}
    return xml + f"<{'TUVW'[70 % 4]}{free[70]}/>", takes, discards


_WALL = _empty_wall()

BROKEN_ROUNDS = [
    ("a discard of a tile not held", "<T56/><D60/>", {0: [26]}, {0: [27]},
     "round 1 (E1), step 2: seat 0 discards 7p, which it does not hold"),
    ("a fifth copy", "<T0/><D0/>", {0: [11]}, {0: [60]}, "round 1 (E1), step 1: a fifth 1m"),
    ("a second red five", "<T52/><D52/><U52/>", {0: [52], 1: [52]}, {0: [60]}, "round 1 (E1), step 3: a second 0p"),
    ("a kan added to no pon", '<T56/><N who="0" m="16"/>', {0: [26]}, {0: ["k11111111"]},
     "round 1 (E1), step 2: seat 0 adds to a pon it has not made"),
    ("a north with four players", '<T120/><N who="0" m="30752"/>', {0: [44]}, {0: ["f44"]},
     "round 1 (E1), step 2: a north set aside with four players"),
    ("a draw from an empty wall", _WALL[0], _WALL[1], _WALL[2],
     "round 1 (E1), step 141: seat 2 draws from an empty wall"),
]


@pytest.mark.parametrize("what, xml, takes, discards, message", BROKEN_ROUNDS, ids=[b[0] for b in BROKEN_ROUNDS])
@pytest.mark.parametrize("form", ["xml", "json"])
def test_a_step_against_the_rules_names_its_round_and_step(form, what, xml, takes, discards, message):
    game = read_mjlog(xml_round(xml)) if form == "xml" else read_tenhou6(json_round(takes, discards))
    with pytest.raises(LogError) as e:
        list(decisions(game))
    assert str(e.value) == message


def test_a_call_of_a_tile_not_the_last_discard_names_its_round_and_step():
    # Seat 1 pons a 7m from seat 0, who threw a 6p.
    game = read_mjlog(xml_round('<T56/><D56/><N who="1" m="10347"/><E0/>'))
    assert game.rounds[0].steps[2] == Call(1, "pon", (6, 6, 6), 6, 0)
    with pytest.raises(LogError) as e:
        list(decisions(game))
    assert str(e.value) == "round 1 (E1), step 3: seat 1 calls 7m, not the last discard"
    with pytest.raises(LogError) as e:
        list(decisions(read_mjlog(xml_round('<N who="1" m="10347"/>'))))
    assert str(e.value) == "round 1 (E1), step 1: seat 1 calls 7m, not the last discard"


def test_a_call_of_a_tile_not_the_last_discard_in_the_json_form():
    # The JSON form ties a call to the discard before it by the order of play alone; whether
    # the reader or the replay finds the tile wrong, the error names round 1 and seat 1's call.
    text = json_round({0: [26], 1: ["p171717"]}, {0: [26], 1: [11]})
    with pytest.raises(LogError) as e:
        list(decisions(read_tenhou6(text)))
    assert re.match(r"round 1\b.*: seat 1 calls ", str(e.value)), str(e.value)


def test_a_discard_out_of_turn_counts_the_tiles_held():
    game = read_mjlog(xml_round("<T56/><D56/><D0/>"))
    with pytest.raises(LogError) as e:
        list(decisions(game))
    assert str(e.value) == "round 1 (E1), step 3: seat 0 discards holding 13 tiles"


def test_a_red_five_in_a_game_without_them():
    data = json.loads(json_round({}, {}, red=False))
    data["log"][0][4 + 3 * 1][3] = 51
    # The deal itself is wrong: step 0.
    with pytest.raises(LogError) as e:
        list(decisions(read_tenhou6(json.dumps(data))))
    assert str(e.value) == "round 1 (E1), step 0: a red five (0m) in a game without them"


def kind_text(kind):
    return f"{kind - 26}z" if kind >= 27 else f"{kind % 9 + 1}{'mps'[kind // 9]}"


def test_the_error_is_the_same_from_either_form_in_a_played_game():
    # The first discard of a tile held before the draw becomes a tile of a kind the seat has
    # not held in the round at all, in both forms.
    g = played(CLEAN)
    rnd = g.rounds[0]
    step = next(i for i, s in enumerate(rnd.steps) if isinstance(s, Discard) and not s.tsumogiri)
    seat, out = rnd.events[step][1], rnd.events[step][2]
    had = {n // 4 for n in rnd.hands[seat]} | {e[2] // 4 for e in rnd.events[:step] if e[0] == "draw" and e[1] == seat}
    other = next(n for n in range(136) if n // 4 not in had and n not in games.RED_NUMBERS)
    xml = g.xml.replace(f"<{'DEFG'[seat]}{out}/>", f"<{'DEFG'[seat]}{other}/>", 1)
    js = json.loads(g.json)
    discards = js["log"][0][6 + 3 * seat]
    discards[discards.index(games.code_of(out, g.red))] = games.code_of(other, g.red)
    for game in (read_mjlog(xml), read_tenhou6(json.dumps(js))):
        with pytest.raises(LogError) as e:
            list(decisions(game))
        assert str(e.value) == \
            f"round 1 (E1), step {step + 1}: seat {seat} discards {kind_text(other // 4)}, which it does not hold"
