"""The native scorer against the `mahjong` package's hand calculator on seeded winning hands,
and on hand-picked hands that show each yaku, yakuman and fu rule."""

import json
import os
import random

import pytest

import morvel_analysis as ma
from morvel_analysis import HandError, ScoringRules, score

try:  # the oracle of the differential test only; the other tests need nothing beyond the package
    from mahjong.constants import EAST
    from mahjong.hand_calculating.hand import HandCalculator
    from mahjong.hand_calculating.hand_config import HandConfig, OptionalRules
    from mahjong.meld import Meld
except ImportError:
    HandCalculator = None

ORPHANS = [0, 8, 9, 17, 18, 26, 27, 28, 29, 30, 31, 32, 33]
FIVES = {4: 0, 13: 1, 22: 2}
CHI, PON, KAN, CLOSED_KAN, ADDED_KAN = range(5)


def name(kind):
    return ma.tile_name(kind)


def text(kinds, red=()):
    """The notation of these kinds, the fives in `red` (kinds) written as red."""
    counts = [0] * 34
    for k in kinds:
        counts[k] += 1
    reds = [0, 0, 0]
    for k in red:
        reds[FIVES[k]] += 1
    return ma.format_hand(counts, reds)


def deal_win(rng):
    """A seeded winning hand with its situation: (concealed kinds, win kind, melds as (type,
    kind), red five kinds held, the situation's keywords)."""
    while True:
        counts = [0] * 34
        melds, concealed = [], []
        shape = rng.random()

        def take(kinds):
            for k in kinds:
                counts[k] += 1
            return all(counts[k] <= 4 for k in kinds)

        ok = True
        if shape < 0.04:
            pair = rng.choice(ORPHANS)
            concealed = ORPHANS + [pair]
            ok = take(concealed)
        elif shape < 0.12:
            kinds = rng.sample(range(34), 7)
            concealed = kinds * 2
            ok = take(concealed)
        else:
            n_melds = rng.choice([0, 0, 0, 1, 1, 2, 2, 3, 4])
            # Some hands are drawn from fewer kinds, so that pons, honours and one suit come up.
            pool = rng.choice([list(range(34)), list(range(9)) + list(range(27, 34)), list(range(18, 27)),
                               list(range(27, 34)) + [0, 8, 9, 17, 18, 26], [19, 20, 21, 23, 25, 32]])
            for i in range(4):
                if rng.random() < 0.5:
                    starts = [k for k in pool if k < 27 and k % 9 <= 6 and k + 1 in pool and k + 2 in pool]
                    if not starts:
                        starts = [k for k in range(27) if k % 9 <= 6]
                    k = rng.choice(starts)
                    kinds, kind_type = [k, k + 1, k + 2], CHI
                else:
                    k = rng.choice(pool)
                    kind_type = rng.choice([PON, PON, PON, KAN, CLOSED_KAN, ADDED_KAN])
                    kinds = [k] * (4 if kind_type != PON else 3)
                ok = ok and take(kinds)
                if i < n_melds:
                    melds.append((kind_type, kinds[0]))
                else:
                    concealed += [k] * 3 if kind_type != CHI else kinds
            pair = rng.choice(pool)
            ok = ok and take([pair, pair])
            concealed += [pair, pair]
        if not ok:
            continue
        win = rng.choice(concealed)
        closed = all(t == CLOSED_KAN for t, _ in melds)
        tsumo = rng.random() < 0.5
        riichi = closed and rng.random() < 0.5
        double = riichi and rng.random() < 0.1
        # All four fives of a suit include its red one.
        red = [k for k in (4, 13, 22) if counts[k] == 4 or (counts[k] and rng.random() < 0.5)]

        def indicators(n):
            # Tiles of the set like any other: a kind's four copies in all, the hand's counted.
            shown = []
            for _ in range(n):
                kind = rng.choice([k for k in range(34) if counts[k] < 4])
                counts[kind] += 1
                shown.append(kind)
            return shown

        dora = indicators(rng.randrange(1, 4))
        ura = indicators(rng.randrange(0, len(dora) + 1)) if riichi else []
        options = dict(tsumo=tsumo, riichi=riichi and not double, double_riichi=double,
                       ippatsu=riichi and rng.random() < 0.2, last_tile=rng.random() < 0.05,
                       seat_wind=rng.randrange(4), round_wind=rng.randrange(2),
                       dora=dora, ura=ura,
                       honba=rng.randrange(3), riichi_sticks=rng.randrange(2))
        has_kan = any(t in (KAN, CLOSED_KAN, ADDED_KAN) for t, _ in melds)
        if tsumo and has_kan and rng.random() < 0.2:
            options["after_kan"] = True
        if not tsumo and rng.random() < 0.03 and counts[win] == 1:
            options["robbing_kan"] = True
        if tsumo and not riichi and not melds and rng.random() < 0.01:
            options["first_draw"] = True
        return concealed, win, melds, red, options


def ours(concealed, win, melds, red, options):
    """Our scorer on a dealt hand."""
    red_left = list(red)
    meld_texts, closed_kans = [], []
    for t, k in melds:
        kinds = [k, k + 1, k + 2] if t == CHI else [k] * (3 if t == PON else 4)
        here = [f for f in red_left if f in kinds][:1]
        for f in here:
            red_left.remove(f)
        (closed_kans if t == CLOSED_KAN else meld_texts).append(text(kinds, here))
    concealed_red = [f for f in red_left if f in concealed]
    win_text = name(win)
    opts = dict(options)
    opts["dora"] = text(opts["dora"]) if opts["dora"] else ""
    opts["ura"] = text(opts["ura"]) if opts["ura"] else ""
    return score(text(concealed, concealed_red), win_text, melds=meld_texts, closed_kans=closed_kans, **opts)


def theirs(concealed, win, melds, red, options):
    """The `mahjong` package's calculator on the same hand, tiles numbered 0-135 with red fives
    as the first copy of each five."""
    used = {k: 0 for k in range(34)}
    red = set(red)

    def tile_id(k):
        # The first copy of each five is its red one.
        i = k * 4 + (k in FIVES) + used[k]
        used[k] += 1
        return i

    red_left = set(red)
    all_ids, meld_objects = [], []
    for t, k in melds:
        kinds = [k, k + 1, k + 2] if t == CHI else [k] * (3 if t == PON else 4)
        ids = []
        for kind in kinds:
            if kind in red_left:
                red_left.discard(kind)
                ids.append(kind * 4)
            else:
                ids.append(tile_id(kind))
        meld_type = {CHI: Meld.CHI, PON: Meld.PON, KAN: Meld.KAN, CLOSED_KAN: Meld.KAN, ADDED_KAN: Meld.SHOUMINKAN}[t]
        meld_objects.append(Meld(meld_type=meld_type, tiles=ids, opened=t != CLOSED_KAN))
        all_ids += ids
    concealed_ids = []
    for kind in concealed:
        if kind in red_left:
            red_left.discard(kind)
            concealed_ids.append(kind * 4)
        else:
            concealed_ids.append(tile_id(kind))
    win_id = next(i for i in concealed_ids if i // 4 == win)
    all_ids += concealed_ids
    o = options
    config = HandConfig(
        is_tsumo=o["tsumo"], is_riichi=o["riichi"] or o["double_riichi"], is_ippatsu=o["ippatsu"],
        is_rinshan=o.get("after_kan", False), is_chankan=o.get("robbing_kan", False),
        is_haitei=o["last_tile"] and o["tsumo"], is_houtei=o["last_tile"] and not o["tsumo"],
        is_daburu_riichi=o["double_riichi"],
        is_tenhou=o.get("first_draw", False) and o["seat_wind"] == 0,
        is_chiihou=o.get("first_draw", False) and o["seat_wind"] != 0,
        player_wind=EAST + o["seat_wind"], round_wind=EAST + o["round_wind"],
        kyoutaku_number=o["riichi_sticks"], tsumi_number=o["honba"],
        options=OptionalRules(has_open_tanyao=True, has_aka_dora=True, has_double_yakuman=True, kiriage=False,
                              fu_for_open_pinfu=True, fu_for_pinfu_tsumo=False))
    dora = [k * 4 + 3 for k in o["dora"]]
    ura = [k * 4 + 2 for k in o["ura"]]
    return HandCalculator.estimate_hand_value(all_ids, win_id, melds=meld_objects, dora_indicators=dora,
                                              config=config, ura_dora_indicators=ura)


def compare(dealt):
    result = theirs(*dealt)
    try:
        mine = ours(*dealt)
    except HandError as e:
        assert result.error is not None, (dealt, str(e), result.han, result.fu, result.yaku)
        return "refused"
    assert result.error is None, (dealt, result.error, mine)
    assert (mine.han, mine.fu if not mine.yakuman else None) == (result.han, result.fu if not mine.yakuman else None), \
        (dealt, mine, result.yaku, result.fu_details)
    cost = result.cost
    assert mine.points == cost["total"], (dealt, mine, cost)
    if dealt[4]["tsumo"]:
        if dealt[4]["seat_wind"] == 0:
            assert mine.payments.others == cost["main"] + cost["main_bonus"], (dealt, mine, cost)
        else:
            assert mine.payments.dealer == cost["main"] + cost["main_bonus"], (dealt, mine, cost)
            assert mine.payments.others == cost["additional"] + cost["additional_bonus"], (dealt, mine, cost)
    else:
        assert mine.payments.ron == cost["main"] + cost["main_bonus"], (dealt, mine, cost)
    return "scored"


SANITIZED = os.environ.get("MORVEL_SANITIZED") == "1"
CHUNKS, PER_CHUNK = (4, 500) if SANITIZED else (20, 5000)


@pytest.mark.skipif(HandCalculator is None, reason="needs the mahjong package (the scoring extra)")
@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_agrees_with_the_mahjong_package_on_seeded_winning_hands(chunk):
    rng = random.Random(1000 + chunk)
    outcomes = [compare(deal_win(rng)) for _ in range(PER_CHUNK)]
    assert outcomes.count("scored") > PER_CHUNK // 2  # most dealt hands have a yaku


# (hand, winning tile, keywords, the yaku it must show, han, fu). Seat south and round east
# unless given, so that no hand is the dealer's by accident; "R" is riichi on a discard.
R = dict(riichi=True)
YAKU_CASES = [
    ("234m456p678s22z555m", "5m", dict(tsumo=True, riichi=True), ["riichi", "menzen tsumo"], 2, 30),
    ("234m456p678s33z555m", "5m", dict(double_riichi=True, ippatsu=True), ["double riichi", "ippatsu"], 3, 40),
    ("23499m456678p678s", "8p", R, ["riichi", "pinfu"], 2, 30),
    ("23499m456678p678s", "8p", dict(riichi=True, tsumo=True), ["pinfu", "menzen tsumo"], 3, 20),
    ("23455m456p678s", "8s", dict(melds=["234s"]), ["tanyao"], 1, 30),
    ("223344m456p678s11z", "1z", R, ["iipeikou"], 2, 40),
    ("22334455m667788p", "8p", R, ["ryanpeikou", "pinfu", "tanyao"], 6, 30),
    ("123m456p789s11z555z", "5z", R, ["haku"], 2, 40),
    ("123m456p789s11z666z", "6z", R, ["hatsu"], 2, 40),
    ("123m456p789s11z777z", "7z", R, ["chun"], 2, 40),
    ("123m456p789s11z222z", "2z", R, ["seat wind"], 2, 40),
    ("123m456p789s55z111z", "1z", R, ["round wind"], 2, 40),
    ("123m456p789s55z222z", "2z", dict(riichi=True, round_wind="2z"), ["seat wind", "round wind"], 3, 40),
    ("123m456p789s11z234m", "4m", dict(tsumo=True, last_tile=True, riichi=True), ["haitei"], 3, 30),
    ("123m456p789s11z234m", "4m", dict(last_tile=True, riichi=True), ["houtei"], 2, 40),
    ("123m456p11z234m", "4m", dict(tsumo=True, after_kan=True, melds=["3333s"]), ["rinshan kaihou"], 1, 40),
    ("123m456p11z234m", "4m", dict(robbing_kan=True, melds=["777s"]), ["chankan"], 1, 30),
    ("1133m5577p22s1155z", "5z", R, ["chiitoitsu"], 3, 25),
    ("123m789p123s444z99s", "9s", R, ["chanta"], 3, 40),
    ("123m789p123s999m11p", "1p", R, ["junchan"], 4, 40),
    ("123456789m11z234p", "9m", R, ["ittsu"], 3, 40),
    ("234m234p234s11z789m", "2s", R, ["sanshoku"], 3, 40),
    ("222m222p33z", "3z", dict(melds=["222s", "456m"]), ["sanshoku doukou"], 2, 40),
    ("222m55z", "5z", dict(melds=["333p", "444s", "999m"]), ["toitoi"], 2, 40),
    ("222m333p444s55z789m", "9m", R, ["sanankou"], 3, 50),
    ("55z", "5z", dict(melds=["2222m", "3333p", "4444s", "678m"]), ["sankantsu"], 2, 50),
    ("555z666z77z123m456p", "3m", R, ["shousangen", "haku", "hatsu"], 5, 50),
    ("111m999p11z", "1z", dict(melds=["999s", "444z"]), ["honroutou", "toitoi"], 4, 50),
    ("123345m11z444z789m", "9m", R, ["honitsu"], 4, 40),
    ("12334556778999m", "1m", R, ["chinitsu", "pinfu"], 8, 30),
    ("23405m456p678s", "8s", dict(melds=["234s"], dora="3p"), ["tanyao", "dora", "aka dora"], 3, 30),
    ("23455m456p678p678s", "8p", dict(riichi=True, dora="4m", ura="4m"), ["dora", "ura dora"], 7, 30),
    ("12399m456p567789s", "6s", R, ["riichi"], 1, 40),  # kanchan
    ("123p456p789s11z123m", "3m", R, ["riichi"], 1, 40),  # penchan
]

# The yakuman, each with how many it counts as.
YAKUMAN_CASES = [
    ("19m19p19s1234567z9m", "1m", dict(tsumo=True), "kokushi musou", 1),
    ("19m19p19s1234567z1m", "1m", dict(tsumo=True), "kokushi musou", 2),
    ("222m333p444s55z777m", "7m", dict(tsumo=True), "suuankou", 1),
    ("222m333p444s55z777m", "5z", {}, "suuankou", 2),
    ("555z666z777z123m11p", "1p", {}, "daisangen", 1),
    ("111z222z333z44z123m", "3m", {}, "shousuushii", 1),
    ("222z333z444z55m", "5m", dict(melds=["111z"]), "daisuushii", 2),
    ("222z333z555z66z", "6z", dict(melds=["111z"]), "tsuuiisou", 1),
    ("999m111p999p11s", "1s", dict(melds=["111m"]), "chinroutou", 1),
    ("22334466688s666z", "8s", {}, "ryuuiisou", 1),
    ("11122345678999m", "5m", {}, "chuuren poutou", 1),
    ("11122345678999m", "2m", {}, "chuuren poutou", 2),
    ("55z", "5z", dict(melds=["1111m", "2222p", "3333s", "4444z"]), "suukantsu", 1),
    ("123m456p789s11z234m", "4m", dict(tsumo=True, first_draw=True, seat_wind="1z"), "tenhou", 1),
    ("123m456p789s11z234m", "4m", dict(tsumo=True, first_draw=True), "chiihou", 1),
]


@pytest.mark.parametrize("hand, win, options, names, han, fu", YAKU_CASES)
def test_each_yaku_and_fu_rule(hand, win, options, names, han, fu):
    s = score(hand, win, **{"seat_wind": "2z", **options})
    assert set(names) <= set(s.yaku_names), s
    assert (s.han, s.fu) == (han, fu), s
    assert sum(f for _, f in s.fu_parts) == (fu if fu != 25 else 25), s


@pytest.mark.parametrize("hand, win, options, name, times", YAKUMAN_CASES)
def test_each_yakuman(hand, win, options, name, times):
    s = score(hand, win, **{"seat_wind": "2z", **options})
    assert s.yaku_names == (name,) and s.yakuman == times and s.limit == "yakuman", s
    assert s.base == 8000 * times


def test_without_double_yakuman_each_counts_once():
    s = score("19m19p19s1234567z1m", "1m", tsumo=True, rules=ScoringRules(double_yakuman=False))
    assert s.yakuman == 1


@pytest.mark.parametrize("fu_rule, fu", [(4, 50), (2, 40)])
def test_a_pair_of_the_seat_and_round_wind(fu_rule, fu):
    s = score("123m456p22z234m999s", "4m", riichi=True, seat_wind="2z", round_wind="2z",
              rules=ScoringRules(double_wind_pair_fu=fu_rule))
    assert s.fu == fu and dict(s.fu_parts)["pair"] == fu_rule


@pytest.mark.parametrize("kiriage, points, limit", [(False, 7700, None), (True, 8000, "mangan")])
def test_kiriage_mangan(kiriage, points, limit):
    s = score("23455m456p678p678s", "8p", riichi=True, dora="5s", seat_wind="2z",
              rules=ScoringRules(kiriage_mangan=kiriage))
    assert (s.han, s.fu, s.points, s.limit) == (4, 30, points, limit)


@pytest.mark.parametrize("options, payments, points", [
    (dict(seat_wind="2z"), ma.Payments(ron=1600), 1600),
    (dict(seat_wind="1z"), ma.Payments(ron=2400), 2400),
    (dict(seat_wind="2z", honba=2, riichi_sticks=1), ma.Payments(ron=2200), 3200),
    (dict(seat_wind="2z", tsumo=True), ma.Payments(dealer=1300, others=700), 2700),
    (dict(seat_wind="1z", tsumo=True), ma.Payments(others=1300), 3900),
    (dict(seat_wind="2z", tsumo=True, rules=ScoringRules(players=3)), ma.Payments(dealer=1300, others=700), 2000),
])
def test_payments(options, payments, points):
    # Riichi, 50 fu on a discard (a base of 400); with menzen tsumo, 2 han 40 fu (640).
    s = score("123456p789s11z999m", "1z", riichi=True, **options)
    assert s.base == (640 if options.get("tsumo") else 400)
    assert (s.payments, s.points) == (payments, points), s


@pytest.mark.parametrize("hand, win, options, message", [
    ("456p678s55z678p", "8p", dict(melds=["123m"]), "no yaku"),
    ("123m456p789s11z124m", "4m", {}, "not a complete hand"),
    ("123m456p789s11z234m", "5m", {}, "not among the concealed"),
    ("123m456p789s11z2345m", "4m", {}, "concealed tiles"),
    ("123m456p789s11z234m", "4m", dict(ippatsu=True), "ippatsu needs riichi"),
    ("123m456p789s11z234m", "4m", dict(seat_wind="5z"), "seat_wind"),
    ("00m", "5m", {}, "red fives"),
])
def test_refusals_say_why(hand, win, options, message):
    with pytest.raises(HandError, match=message):
        score(hand, win, **options)


def brute_force_points(hand, visible, dora, melds=(), seat="2z", riichi=True):
    """The mean points of a self-drawn win on the next draw, by enumeration: every unseen
    copy of a winning kind as the draw (the red five its own copy), then, with riichi, every
    tile unseen after it as the ura indicator, each scored exactly."""
    tiles = ma.parse_tiles(hand)
    seen = ma.parse_tiles(visible)
    counts, seen_counts = list(tiles.counts), list(seen.counts)
    for m in melds:
        for k, n in enumerate(ma.parse_meld(m).counts):
            seen_counts[k] += n
    red_unseen = [1 - tiles.red[s] - seen.red[s] for s in range(3)]

    def copies(k, extra_held):
        """The unseen physical copies of kind k: (is_red) per copy."""
        left = 4 - counts[k] - seen_counts[k] - extra_held.get(k, 0)
        suit = {4: 0, 13: 1, 22: 2}.get(k)
        reds = 0 if suit is None else max(0, red_unseen[suit] - extra_held.get(("red", suit), 0))
        return [True] * min(reds, left) + [False] * (left - min(reds, left))

    total = wins = 0.0
    for k in range(34):
        for is_red in copies(k, {}):
            won = dict(enumerate(counts))
            red = list(tiles.red)
            if is_red:
                red[{4: 0, 13: 1, 22: 2}[k]] += 1
            full = list(counts)
            full[k] += 1
            text = ma.format_hand(full, red)
            try:
                score(text, ma.tile_name(k), melds=list(melds), tsumo=True, riichi=riichi, dora=dora,
                      seat_wind=seat)
            except HandError as e:
                if "not a complete hand" in str(e):
                    continue  # no win
                wins += 1  # a win with no yaku is worth nothing
                continue
            wins += 1
            if not riichi:
                total += score(text, ma.tile_name(k), melds=list(melds), tsumo=True, dora=dora, seat_wind=seat).points
                continue
            held = {k: 1}
            if is_red:
                held[("red", {4: 0, 13: 1, 22: 2}[k])] = 1
            indicators = [(u, r) for u in range(34) for r in copies(u, held)]
            for u, _ in indicators:
                total += score(text, ma.tile_name(k), melds=list(melds), tsumo=True, riichi=True, dora=dora,
                               ura=ma.tile_name(u), seat_wind=seat).points / len(indicators)
            del won
    return total / wins


@pytest.mark.parametrize("hand, visible, dora, melds", [
    ("23455m456p678s67p", "1m", "1m", ()),        # red 5p to draw, tanyao-pinfu, ura
    ("11123m456p789s55z", "4z", "4z", ()),        # riichi and tsumo, a dragon pair's fu
    ("23455m678s67p", "234s", "", ("234s",)),     # open: tanyao, red 5p to draw, no ura
    ("12399m456p789s11z", "9s2z", "2z", ()),      # shanpon or penchan, a dora pair
    ("45p55z", "", "", ("123m", "789s", "111z")),  # open, round wind: a yaku; no ura
    ("23455m67p", "", "", ("123m", "789s")),      # open, no yaku on either wait: worth nothing
    ("55567m123p456p99s", "", "", ()),            # the last 5m left is the red one: drawn, it is red
])
def test_expected_points_of_the_next_draw_equal_a_brute_force_enumeration(hand, visible, dora, melds):
    scoring = ma.Scoring(seat_wind="2z", dora=dora)
    got = ma.outlook(hand, draws=1, visible=visible, melds=list(melds) or 0, scoring=scoring)
    want = brute_force_points(hand, visible, dora, melds, riichi=not melds)
    assert got.points[1] == pytest.approx(want, rel=1e-12)


def exact_red_curve(kernel, hand, visible, dora, draws):
    """(win chance, expected points) per draw count with every red five tracked exactly."""
    from reference import red_fives_ref

    from morvel_analysis.scoring import native_pricing

    tiles, seen = ma.parse_tiles(hand), ma.parse_tiles(visible)
    pricing = native_pricing(ma.Scoring(seat_wind="2z", dora=dora), [], 4)

    def worth(ready, kind, reds):
        # The complete hand as the start: its red fives are all known, none left to chance.
        complete = list(ready)
        complete[kind] += 1
        return pricing.worths([(bytes(ready), kind)], bytes(complete), reds, bytes(seen.counts), seen.red)[0]

    return red_fives_ref.expected_points(kernel, worth, tiles.counts, tiles.red, seen.counts, seen.red, draws)


@pytest.mark.parametrize("hand, visible, dora", [
    ("123m456p789s46p11z", "3p", "3p"),   # kanchan 5p: the red one among three unseen
    ("123m456p789s46p11z", "0p", ""),     # the red 5p seen: every 5p drawn is plain
    ("234m406p789s1122z", "1z", "1z"),    # the red held; shanpon 1z/2z
    ("23455m678s67p456s", "1m", "1m"),    # 5p or 8p; 5m held twice, both plain
])
def test_a_ready_hands_red_fives_by_chance_are_what_tracking_them_gives(kernel, hand, visible, dora):
    # Ready, a hand changes only by winning: the chance of a red five the outlook takes is then
    # the exact one, at every count of draws.
    exact = exact_red_curve(kernel, hand, visible, dora, 3)
    got = ma.outlook(hand, draws=3, visible=visible, scoring=ma.Scoring(seat_wind="2z", dora=dora))
    for s, (chance, expected) in enumerate(exact):
        assert got.win[s] == pytest.approx(chance, rel=1e-12)
        assert got.points_win[s] == pytest.approx(chance, rel=1e-12)
        assert got.expected_points[s] == pytest.approx(expected, rel=1e-9, abs=1e-9)


def test_discards_ranked_by_the_points_they_bring():
    scoring = ma.Scoring(seat_wind="2z", dora="1m")
    hand = "234m456p678s1367p1z"
    by_points = ma.rank_discards(hand, draws=8, visible="1m", scoring=scoring, order="points")
    by_win = ma.rank_discards(hand, draws=8, visible="1m", scoring=scoring)
    assert sorted(d.tile for d in by_points) == sorted(d.tile for d in by_win)
    expected = [d.outlook.expected_points[-1] for d in by_points]
    assert expected == sorted(expected, reverse=True)
    # Closed, every completion scores (riichi): the chances are the unpriced ranking's.
    plain = {d.tile: d.outlook.win for d in ma.rank_discards(hand, draws=8, visible="1m")}
    assert all(d.outlook.win == plain[d.tile] for d in by_win)
    for d in by_win:
        o = d.outlook
        # The points play's chance is at most the best chance, and the mean is its quotient.
        assert all(p <= w * (1 + 1e-12) for p, w in zip(o.points_win, o.win))
        assert o.points == tuple(e / p if p else 0.0 for e, p in zip(o.expected_points, o.points_win))


def test_a_priced_outlook_equals_the_callers_price_of_the_same_rule():
    # Without riichi, ura or red fives left to draw, each completion's worth is its score.
    scoring = ma.Scoring(seat_wind="2z", dora="3z", riichi=False, ura=False)
    hand, visible = "123m456p78s11z555z", "3z"

    def price(ready, kind):
        full = list(ready)
        full[kind] += 1
        try:
            return score(ma.format_hand(full), ma.tile_name(kind), tsumo=True, seat_wind="2z", dora="3z").points
        except HandError:
            return 0.0

    native = ma.outlook(hand, draws=6, visible=visible, scoring=scoring)
    priced = ma.outlook(hand, draws=6, visible=visible, price=price)
    assert native.points == pytest.approx(priced.points, rel=1e-12)


def dealt_drawn_hand(rng, players, melds):
    """A seeded drawn hand from a set with one red five per suit, and some tiles seen: (hand,
    visible), both in the notation."""
    wall = [(k, False) for k in range(34) for _ in range(4)
            if players == 4 or not 1 <= k <= 7]
    for meld in melds:
        for k, n in enumerate(ma.parse_meld(meld).counts):
            for _ in range(n):
                wall.remove((k, False))
    for i, (k, _) in enumerate(wall):
        if k in FIVES and not any(r for kk, r in wall if kk == k):
            wall[i] = (k, True)
    rng.shuffle(wall)
    size = 14 - 3 * len(melds)
    drawn, shown = wall[:size], wall[size:size + rng.randrange(0, 12)]

    def notation(tiles):
        counts, red = [0] * 34, [0, 0, 0]
        for k, is_red in tiles:
            counts[k] += 1
            if is_red:
                red[FIVES[k]] += 1
        return ma.format_hand(counts, red)

    return notation(drawn), notation(shown)


@pytest.mark.parametrize("players, melds, beam", [
    (4, (), None),
    (4, ("234s",), None),
    (3, (), 3),
    (4, ("777z",), 2),
    (4, ("closed:2222m",), None),
])
def test_a_ranking_prices_each_discard_as_the_outlook_of_the_hand_it_leaves(players, melds, beam):
    # The ranking prices every discard's part of its shared graph; each must be, to the last bit,
    # the points curve of that discard's own outlook.
    rng = random.Random(f"{players}{melds}{beam}")
    analyst = ma.Analyst()
    checked = 0
    while checked < 6:
        hand, visible = dealt_drawn_hand(rng, players, melds)
        # A tile seen is the dora indicator, where there is one.
        shown = ma.parse_tiles(visible)
        dora = next((ma.tile_name(k) for k, n in enumerate(shown.counts) if n), "")
        scoring = ma.Scoring(seat_wind="3z", dora=dora)
        meld_list = list(melds) or 0
        shanten = analyst.shanten(hand, len(melds))
        if not 0 <= shanten <= 2:
            continue
        checked += 1
        draws = 6 if shanten < 2 else 4
        ranked = analyst.rank_discards(hand, melds=meld_list, draws=draws, visible=visible, players=players,
                                       beam=beam, scoring=scoring)
        tiles, seen = ma.parse_tiles(hand), ma.parse_tiles(visible)
        for d in ranked:
            counts, red = list(tiles.counts), list(tiles.red)
            after, after_red = list(seen.counts), list(seen.red)
            counts[d.kind] -= 1
            after[d.kind] += 1
            if d.kind in FIVES:
                # A plain five goes before a red one.
                suit = FIVES[d.kind]
                if red[suit] > counts[d.kind]:
                    red[suit] -= 1
                    after_red[suit] += 1
            own = analyst.outlook(ma.format_hand(counts, red), melds=meld_list, draws=draws,
                                  visible=ma.format_hand(after, after_red), players=players, beam=beam,
                                  scoring=scoring)
            assert d.outlook.points == own.points, (hand, visible, d.tile)
            assert d.outlook.expected_points == own.expected_points
            assert d.outlook.points_win == own.points_win
            assert d.outlook.win == own.win and d.outlook.ready == own.ready


def test_a_completion_with_no_copy_left_to_draw_is_worth_nothing():
    # The pon holds three 5p and the hand the fourth: the 5p wait is listed but never drawn,
    # and pricing it must not fail the outlook.
    rules = ScoringRules(red_fives=(0, 0, 0))
    scoring = ma.Scoring(seat_wind="2z", rules=rules)
    o = ma.outlook("789s111z2345p", melds=["555p"], draws=1, scoring=scoring)
    want = score("22345p789s111z", "2p", melds=["555p"], tsumo=True, seat_wind="2z", rules=rules).points
    assert o.points[1] == want
    ranked = ma.rank_discards("789s111z2345p9m", melds=["555p"], draws=1, scoring=scoring)
    assert {d.tile: d.outlook.points[1] for d in ranked}["9m"] == want


def test_a_ranking_gives_the_scorers_refusal_as_a_hand_error():
    # Two red fives of a suit in a set of one: the scorer refuses the completion, not the ranker.
    with pytest.raises(HandError, match="red"):
        ma.rank_discards("234m456p678s1300p1z", draws=2, scoring=ma.Scoring())


@pytest.mark.parametrize("options, message", [
    (dict(order="points"), "needs a price or a scoring"),
    (dict(order="best"), "order must be"),
    (dict(scoring=ma.Scoring(), price=lambda h, k: 1.0), "not both"),
    (dict(scoring=ma.Scoring(), melds=1), "each meld's tiles"),
])
def test_ranking_options_are_checked(options, message):
    hand = "234m456p678s1367p1z" if "melds" not in options else "234m456p678s1p1z"
    with pytest.raises(HandError, match=message):
        ma.rank_discards(hand, draws=4, **options)


def run_hand(*argv):
    import io

    from morvel_analysis.commands import hand as cli

    out, err = io.StringIO(), io.StringIO()
    try:
        status = cli.run(list(argv), out=out, err=err)
    except SystemExit as e:
        status = e.code
    return status, out.getvalue(), err.getvalue()


def test_the_command_shows_and_ranks_by_expected_points():
    status, text, _ = run_hand("234m456p678s1367p1z", "--points", "--seat", "2z", "--dora", "1m", "--by-points",
                               "--draws", "8")
    assert status == 0 and "points expected" in text and "most points to expect" in text
    want = ma.rank_discards("234m456p678s1367p1z", draws=8, visible="1m", order="points",
                            scoring=ma.Scoring(seat_wind="2z", dora="1m"))
    rows = [line.split()[0] for line in text.splitlines() if line.startswith("  ") and "%" in line]
    assert rows == [d.tile for d in want]
    status, text, _ = run_hand("234m456p678s1367p1z", "--points", "--json", "--draws", "4")
    report = json.loads(text)
    first = report["discards"][0]
    [same] = [d for d in ma.rank_discards("234m456p678s1367p1z", draws=4, scoring=ma.Scoring())
              if d.tile == first["tile"]]
    assert (first["expected_points"], first["points_win"], first["points"]) == (
        list(same.outlook.expected_points), list(same.outlook.points_win), list(same.outlook.points))


@pytest.mark.parametrize("argv, message", [
    (["--seat", "2z"], "go with --points"),
    (["--points", "--worth", "1000"], "give one"),
    (["--points", "--melds", "1"], "melds' tiles"),
])
def test_the_commands_points_options_are_checked(argv, message, capsys):
    hand = "234m456p678s1367p1z" if "--melds" not in argv else "234m456p678s1p1z"
    status, _, err = run_hand(hand, *argv)
    assert status == 2 and message in err + capsys.readouterr().err


def test_the_plot_draws_the_points_to_expect_below_the_chances(tmp_path):
    pytest.importorskip("matplotlib")
    from morvel_analysis import plot

    chances = [("cut 1z", (1.0, 1.0), (0.0, 0.2)), ("cut 1p", (1.0, 1.0), (0.0, 0.2))]
    points = [("cut 1z", (0.0, 1500.0)), ("cut 1p", (0.0, 900.0))]
    drawing = plot.figure("hand", chances, points)
    top, below = drawing.axes
    assert [t.get_text() for t in top.get_legend().get_texts()] == ["cut 1z, cut 1p ready", "cut 1z, cut 1p won"]
    assert [list(line.get_ydata()) for line in below.get_lines()] == [[0.0, 1500.0], [0.0, 900.0]]
    assert below.get_ylabel() == "points to expect" and 1500 < below.get_ylim()[1] <= 1600
    assert len(plot.figure("hand", chances).axes) == 1  # no points, no panel
    path = tmp_path / "points.png"
    status, _, _ = run_hand("234m456p678s1367p1z", "--points", "--draws", "4", "--plot", str(path))
    assert status == 0 and path.stat().st_size > 0


COMPLETE = "234m456p678s22z555m"


@pytest.mark.parametrize("options, error, message", [
    (dict(tsumo=2), TypeError, "tsumo must be True or False, got 2"),
    (dict(riichi=3), TypeError, "riichi must be True or False, got 3"),
    (dict(ippatsu=2, riichi=True), TypeError, "ippatsu must be True or False"),
    (dict(rules=ScoringRules(open_tanyao=2)), TypeError, "open_tanyao must be True or False"),
    (dict(honba=2 ** 63), HandError, "honba must be from 0 to 1000000"),
    (dict(honba=-1), HandError, "honba must be from 0 to 1000000"),
    (dict(riichi_sticks=2 ** 70), HandError, "riichi_sticks must be from 0 to 1000000"),
    (dict(rules=ScoringRules(red_fives=(-1, 1, 1))), HandError, "red_fives must be three counts"),
    (dict(rules=ScoringRules(players=2 ** 64)), HandError, "player count must be 3 or 4"),
    (dict(rules=ScoringRules(double_wind_pair_fu=3)), HandError, "double_wind_pair_fu must be 2 or 4"),
    (dict(seat_wind="9z"), HandError, "seat_wind must be 1z to 4z"),
    (dict(dora="4m4m4m4m", ura="4m", riichi=True), HandError, "more than 4 copies in the hand and the indicators"),
    (dict(dora="1m", ura="2m3m", riichi=True), HandError, "more ura indicators than dora indicators"),
])
def test_flags_are_true_or_false_and_impossible_situations_are_refused(options, error, message):
    with pytest.raises(error, match=message):
        score(COMPLETE, "5m", **options)


def test_riichi_needs_a_closed_hand_and_a_closed_kan_keeps_it():
    with pytest.raises(HandError, match="need a closed hand"):
        score("234m567p22345s", "3s", melds=["678s"], riichi=True, ura="1s")
    with pytest.raises(HandError, match="need a closed hand"):
        score("234m567p22345s", "3s", melds=["678s"], double_riichi=True)
    closed = score("234m567p22s", "2s", melds=["closed:1111z", "234p"], tsumo=True, riichi=False)
    assert "menzen tsumo" not in closed.yaku_names  # the chi opens it
    kan = score("234m567p22345s", "3s", closed_kans=["1111z"], riichi=True, tsumo=True)
    assert {"riichi", "menzen tsumo"} <= set(kan.yaku_names)
    assert kan == score("234m567p22345s", "3s", melds=["closed:1111z"], riichi=True, tsumo=True)
    with pytest.raises(HandError, match="kind 27 has more than 4 copies in the hand and the indicators"):
        score("234m567p22345s", "3s", closed_kans=["1111z"], dora="1z", riichi=True, tsumo=True)


def test_a_kan_of_fives_holds_the_red_one():
    # The set holds one red 5s, so four 5s hold it, written or not.
    with_kan = score("234m678p22s", "2s", melds=["555z", "5555s"], tsumo=True)
    assert ("aka dora", 1) in with_kan.yaku
    assert with_kan == score("234m678p22s", "2s", melds=["555z", "0555s"], tsumo=True)
    points = ma.outlook("23455m678p67p", melds=["5555s"], draws=4, visible="", scoring=ma.Scoring())
    assert points.points[-1] > 0  # tanyao, and the aka dora of the kan


@pytest.mark.parametrize("meld", ["505m", "406m"])
def test_a_red_five_in_a_meld_is_not_among_those_unseen(meld):
    # The one red 5m is in the meld: every 5m still to draw is plain, and the worth is the score.
    rules = dict(seat_wind="2z", riichi=False, ura=False)
    got = ma.outlook("46m234p456s88p", melds=[meld], draws=1, scoring=ma.Scoring(**rules))
    want = score("456m234p456s88p", "5m", melds=[meld], tsumo=True, seat_wind="2z").points
    assert got.points[1] == want


def test_a_bad_scoring_is_refused_before_any_graph_work():
    import time

    far = "1248m148p2359s25z"  # seconds at 12 draws
    for bad, error in [("x", TypeError), (ma.Scoring(seat_wind="9z"), HandError), (ma.Scoring(riichi=2), TypeError),
                       (ma.Scoring(dora="1m"), HandError)]:  # the indicator is not among the visible tiles
        start = time.monotonic()
        with pytest.raises(error):
            ma.outlook(far, draws=12, scoring=bad)
        assert time.monotonic() - start < 1.0
    with pytest.raises(HandError, match="1m is held and visible 8 times"):
        ma.outlook("1111m456p789s122z", draws=2, visible="1111m", scoring=ma.Scoring(dora="1111m"))


def test_the_command_scores_a_complete_hand_on_its_last_tile():
    status, text, _ = run_hand("234m456p678s22z55m5m", "--points", "--seat", "2z")
    assert status == 0 and "win      on 5m by self-draw:" in text and "expected" in text
    status, text, _ = run_hand("234m456p678s22z55m5m", "--points", "--seat", "2z", "--json")
    win = json.loads(text)["win"]
    plain = score("234m456p678s22z555m", "5m", tsumo=True, riichi=True, seat_wind="2z")
    assert (win["tile"], win["han"], win["fu"], win["points"]) == ("5m", plain.han, plain.fu, plain.points)
    # The ura dora to come: more than the score without them, less than with a sure one more han.
    assert plain.points < win["expected_points"] < 8000


@pytest.mark.parametrize("argv, message", [
    (["--melds", "5555s", "--dora", "0s"], "more red fives than the rules put in the set"),
    (["--seat", "9z"], "seat_wind must be 1z to 4z"),
])
def test_the_commands_scoring_refusals_come_before_anything_is_printed(argv, message):
    hand = "23455m678p67p" if "--melds" in argv else "234m456p678s1367p1z"
    status, text, err = run_hand(hand, "--points", *argv)
    assert status == 2 and text == ""


def test_a_red_five_shown_as_a_dora_indicator_is_a_red_five_seen():
    analyst = ma.Analyst()
    hand = "123m456s789s46p11z"  # its only wait is 5p
    red = analyst.outlook(hand, draws=6, visible="0p", scoring=ma.Scoring(dora="0p"))
    plain = analyst.outlook(hand, draws=6, visible="5p", scoring=ma.Scoring(dora="5p"))
    # The same tiles seen, the same dora (6p): only the red five's chance to come differs.
    assert red.win == plain.win
    assert red.expected_points[-1] < plain.expected_points[-1]
    with pytest.raises(ma.HandError, match="^more red fives than the rules put in the set$"):
        analyst.outlook("123m456s789s406p1z", draws=6, visible="0p", scoring=ma.Scoring(dora="0p"))
