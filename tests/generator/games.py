"""Seeded games played by simple rules and written in both log forms, the XML one and the JSON
one, with the play's own record: every step, and at every discard what the discarding seat knew.

No strength is needed, only every kind of step: a seat keeps its shanten where it can (now and
then it throws a tile at random), calls a pon, chi or open kan now and then when the call does
not set it back, declares riichi when closed and ready with a draw left, makes the closed and
added kans it can (each reveals a new dora indicator at once, and a kan added to a pon can be
robbed), sets a north aside with three players, and wins as soon as its hand is complete
(shanten -1; yaku and furiten are not looked at), two seats at most on one discard. A round
with no winner ends when the live wall is drawn out: 70 draws with four players, 55 with three,
every replacement draw after a kan or a north taking one of them too.

    >>> game = play(7, players=3, red=False, south=True)
    >>> game.xml.startswith("<mjloggm"), game.json.startswith("{")
    (True, True)
"""

from __future__ import annotations

import json
import random
import urllib.parse
from dataclasses import dataclass, field
from typing import Any

from morvel_analysis.analysis import shared_tables
from morvel_analysis.logs.model import Call, Deal, Discard, Draw, NewDora, Riichi, RoundEnd

__all__ = ["Meld", "PlayedGame", "PlayedRound", "Seen", "code_of", "play", "tile_of"]

# The copies that are red fives in a game with them, and their tiles in the model.
RED_NUMBERS = {16: 34, 52: 35, 88: 36}
NORTH = 30
NAMES = ("Ａ子", "b&o <x>", "c%20d", "Dee")
START = {4: 25000, 3: 35000}

_shanten = shared_tables().shanten_counts


def tile_of(number: int, red: bool) -> int:
    """The model's tile of a copy 0-135."""
    if red and number in RED_NUMBERS:
        return RED_NUMBERS[number]
    return number // 4


def code_of(number: int, red: bool) -> int:
    """The JSON form's code of a copy 0-135: 11-19, 21-29, 31-39, 41-47, 51-53 the red fives."""
    if red and number in RED_NUMBERS:
        return 51 + (number - 16) // 36
    kind = number // 4
    if kind >= 27:
        return 41 + kind - 27
    return 10 * (kind // 9 + 1) + kind % 9 + 1


def shanten(numbers: list[int], melds: int) -> int:
    counts = [0] * 34
    for n in numbers:
        counts[n // 4] += 1
    return _shanten(bytes(counts), melds)


@dataclass
class Meld:
    """A meld as played: `numbers` all its copies; `called` the copy taken from `source`'s
    discard, or for an added kan the copy added (`pon` the pon it grew from)."""

    kind: str
    numbers: list[int]
    called: int | None = None
    source: int | None = None
    pon: Meld | None = None


@dataclass(frozen=True)
class Seen:
    """What a seat knew at one of its discards, in model tiles, each list sorted."""

    round: int
    seat: int
    turn: int
    hand: tuple[int, ...]                                 # concealed, with the draw
    melds: tuple[tuple[bool, tuple[int, ...]], ...]       # (closed kan, tiles)
    visible: tuple[int, ...]
    dora: tuple[int, ...]
    draws_left: int
    riichi: bool
    others_riichi: tuple[int, ...]
    declares: bool
    made: int
    tsumogiri: bool
    after_call: bool
    sticks: int
    seat_wind: int


@dataclass
class PlayedRound:
    deal: Deal                     # the scores in points
    steps: list[Any]               # model steps, the deltas in points
    events: list[tuple[Any, ...]]  # the same steps in copies, for the writers
    hands: list[list[int]]         # the copies dealt, in the order written
    dice: tuple[int, int]
    dora_number: int
    ura: list[int]                 # copies, shown when a winner had declared riichi
    dealer_kept: bool


@dataclass
class PlayedGame:
    seed: int
    players: int
    red: bool
    south: bool
    names: tuple[str, ...]
    rounds: list[PlayedRound] = field(default_factory=list)
    seen: list[Seen] = field(default_factory=list)
    xml: str = ""
    json: str = ""


class _Won(Exception):
    """Ends a round's play from deep in a turn."""


class _Round:
    """One round played: the wall, the seats' tiles, and the events in order."""

    def __init__(self, rng: random.Random, game: PlayedGame, number: int, index: int, honba: int, sticks: int,
                 scores: list[int], dealer: int) -> None:
        self.rng, self.game, self.number = rng, game, number
        self.players = p = game.players
        self.red = game.red
        self.honba, self.dealer = honba, dealer
        numbers = [n for n in range(136) if p == 4 or not 4 <= n < 32]
        rng.shuffle(numbers)
        self.dead, live = numbers[-14:], numbers[:-14]
        self.hands = [sorted(live[13 * i:13 * i + 13]) for i in range(p)]
        self.dealt = [list(h) for h in self.hands]
        self.wall = live[13 * p:]
        assert len(self.wall) == (70 if p == 4 else 55)
        self.melds: list[list[Meld]] = [[] for _ in range(p)]
        self.ponds: list[list[int]] = [[] for _ in range(p)]
        self.norths: list[list[int]] = [[] for _ in range(p)]
        self.indicators = [self.dead[0]]
        self.riichi: list[int] = []  # accepted, in order
        self.deposits = [0] * p
        self.pot = sticks
        self.kans = 0
        self.turns = [0] * p
        self.events: list[tuple[Any, ...]] = []
        self.dice = (rng.randrange(6), rng.randrange(6))
        self.deal = Deal(round_wind=index // 4, number=index % 4, honba=honba, sticks=sticks, dealer=dealer,
                         scores=tuple(scores), dora=self.tile(self.dead[0]),
                         hands=tuple(tuple(self.tile(n) for n in h) for h in self.hands))
        self.winners: list[int] = []
        self.riichi_won = False

    def tile(self, n: int) -> int:
        return tile_of(n, self.red)

    def after(self, seat: int) -> list[int]:
        return [(seat + off) % self.players for off in range(1, self.players)]

    # The play.

    def play(self) -> bool:
        """Plays the round out; whether the dealer keeps the deal."""
        turn, source = self.dealer, "live"  # source: where the seat draws from, None after a chi or pon
        try:
            while True:
                seat, drawn = turn, None
                if source is not None:
                    if not self.wall:
                        return self.exhausted()
                    drawn = self.draw(seat, source)
                    drawn = self.own_moves(seat, drawn)
                out = self.discard(seat, drawn, after_call=source is None)
                turn, source = (seat + 1) % self.players, "live"
                if not self.wall:
                    continue  # no call of the last tile
                call = self.call(seat, out)
                if call is not None:
                    turn, source = call, ("replacement" if self.melds[call][-1].kind == "kan" else None)
        except _Won:
            return self.dealer in self.winners

    def draw(self, seat: int, source: str) -> int:
        # A replacement comes off the wall's other end; either way the live wall is one shorter.
        n = self.wall.pop(0) if source == "live" else self.wall.pop()
        self.hands[seat].append(n)
        self.events.append(("draw", seat, n))
        return n

    def new_dora(self) -> None:
        n = self.dead[len(self.indicators)]
        self.indicators.append(n)
        self.events.append(("dora", n))

    def own_moves(self, seat: int, drawn: int) -> int:
        """A self-drawn win, kans and norths after a draw; the tile last drawn."""
        hand, rng = self.hands[seat], self.rng
        while True:
            if shanten(hand, len(self.melds[seat])) == -1:
                self.win([seat], seat)
            if seat in self.riichi or not self.wall:
                return drawn
            if self.kans < 4:
                fours = sorted({n // 4 for n in hand if sum(1 for x in hand if x // 4 == n // 4) == 4})
                adds = [(m, n) for m in self.melds[seat] if m.kind == "pon"
                        for n in hand if n // 4 == m.numbers[0] // 4]
                options = [("closed", k) for k in fours] + [("added", a) for a in adds]
                if options and rng.random() < 0.7:
                    what, which = rng.choice(options)
                    self.kans += 1
                    if what == "closed":
                        copies = [n for n in hand if n // 4 == which]
                        for n in copies:
                            hand.remove(n)
                        meld = Meld("closed_kan", sorted(copies))
                        self.melds[seat].append(meld)
                        self.events.append(("call", seat, meld))
                    else:
                        pon, n = which
                        hand.remove(n)
                        meld = Meld("added_kan", sorted(pon.numbers + [n]), n, pon.source, pon)
                        self.melds[seat][self.melds[seat].index(pon)] = meld
                        self.events.append(("call", seat, meld))
                        robbers = [o for o in self.after(seat)
                                   if shanten(self.hands[o] + [n], len(self.melds[o])) == -1]
                        if robbers:
                            self.win(robbers[:2], seat)
                    self.new_dora()
                    drawn = self.draw(seat, "replacement")
                    continue
            norths = [n for n in hand if n // 4 == NORTH]
            if self.players == 3 and norths and rng.random() < 0.7:
                n = rng.choice(norths)
                hand.remove(n)
                self.norths[seat].append(n)
                self.events.append(("call", seat, Meld("north", [n])))
                drawn = self.draw(seat, "replacement")
                continue
            return drawn

    def discard(self, seat: int, drawn: int | None, after_call: bool) -> int:
        hand, rng = self.hands[seat], self.rng
        melds = len(self.melds[seat])
        declare = False
        if seat in self.riichi:
            assert drawn is not None
            out = drawn
        else:
            kinds = sorted({n // 4 for n in hand})
            left = {}
            for k in kinds:
                rest = list(hand)
                rest.remove(next(n for n in hand if n // 4 == k))
                left[k] = shanten(rest, melds)
            closed = all(m.kind == "closed_kan" for m in self.melds[seat])
            best = min(left.values())
            if closed and best == 0 and len(self.wall) >= self.players and rng.random() < 0.6:
                declare, pool = True, [k for k in kinds if left[k] == 0]
            elif rng.random() < 0.85:
                pool = [k for k in kinds if left[k] == best]
            else:
                pool = kinds
            k = rng.choice(pool)
            copies = [n for n in hand if n // 4 == k]
            out = drawn if drawn in copies and rng.random() < 0.7 else rng.choice(copies)
        self.turns[seat] += 1
        self.game.seen.append(self.seen(seat, out, drawn, declare, after_call))
        self.events.append(("discard", seat, out, out == drawn, declare))
        hand.remove(out)
        self.ponds[seat].append(out)
        robbers = [o for o in self.after(seat) if shanten(self.hands[o] + [out], len(self.melds[o])) == -1]
        if robbers:
            self.win(robbers[:2], seat)
        if declare:
            self.riichi.append(seat)
            self.deposits[seat] -= 1000
            self.pot += 1
            self.events.append(("riichi", seat))
        return out

    def call(self, seat: int, out: int) -> int | None:
        """A call of the discard `out` of `seat`, made or not; the caller."""
        rng, kind = self.rng, out // 4
        for other in self.after(seat):
            if other in self.riichi:
                continue
            hand, melds = self.hands[other], len(self.melds[other])
            same = [n for n in hand if n // 4 == kind]
            before = shanten(hand, melds)
            if len(same) == 3 and self.kans < 4 and rng.random() < 0.5 and \
                    shanten([n for n in hand if n not in same], melds + 1) <= before:
                self.kans += 1
                return self.take(seat, other, Meld("kan", sorted(same + [out]), out, seat), same)
            if len(same) >= 2 and rng.random() < 0.4:
                own = sorted(rng.sample(same, 2))
                if shanten([n for n in hand if n not in own], melds + 1) <= before:
                    return self.take(seat, other, Meld("pon", sorted(own + [out]), out, seat), own)
        other = (seat + 1) % self.players
        if self.players == 4 and kind < 27 and other not in self.riichi and rng.random() < 0.3:
            hand, melds = self.hands[other], len(self.melds[other])
            runs = []
            for start in (kind - 2, kind - 1, kind):
                if start >= 0 and start // 9 == kind // 9 and start % 9 <= 6:
                    need = [k for k in (start, start + 1, start + 2) if k != kind]
                    if all(any(n // 4 == k for n in hand) for k in need):
                        runs.append(need)
            if runs:
                own = [rng.choice([n for n in hand if n // 4 == k]) for k in rng.choice(runs)]
                if shanten([n for n in hand if n not in own], melds + 1) <= shanten(hand, melds):
                    return self.take(seat, other, Meld("chi", sorted(own + [out]), out, seat), own)
        return None

    def take(self, seat: int, other: int, meld: Meld, own: list[int]) -> int:
        for n in own:
            self.hands[other].remove(n)
        self.ponds[seat].pop()
        self.melds[other].append(meld)
        self.events.append(("call", other, meld))
        if meld.kind == "kan":
            self.new_dora()
        return other

    def seen(self, seat: int, out: int, drawn: int | None, declare: bool, after_call: bool) -> Seen:
        t = self.tile
        visible = [t(n) for n in self.indicators]
        for s in range(self.players):
            visible += [t(n) for n in self.ponds[s] + self.norths[s]]
            if s != seat:
                visible += [t(n) for m in self.melds[s] for n in m.numbers]
        return Seen(
            round=self.number, seat=seat, turn=self.turns[seat], hand=tuple(sorted(t(n) for n in self.hands[seat])),
            melds=tuple((m.kind == "closed_kan", tuple(sorted(t(n) for n in m.numbers))) for m in self.melds[seat]),
            visible=tuple(sorted(visible)), dora=tuple(sorted(t(n) for n in self.indicators)),
            draws_left=len(self.wall) // self.players, riichi=seat in self.riichi,
            others_riichi=tuple(sorted(s for s in self.riichi if s != seat)), declares=declare, made=t(out),
            tsumogiri=out == drawn, after_call=after_call, sticks=self.deal.sticks + len(self.riichi),
            seat_wind=(seat - self.dealer) % self.players)

    # The ends.

    def win(self, winners: list[int], source: int) -> None:
        p = self.players
        value = 1000 * self.rng.randint(1, 8) + 300 * self.honba
        wins = []
        for i, who in enumerate(winners):
            deltas = [0] * p
            if who == source:
                share = -(-value // (p - 1) // 100) * 100
                for s in range(p):
                    deltas[s] = share * (p - 1) if s == who else -share
            else:
                deltas[who], deltas[source] = value, -value
            if i == 0:  # the sticks on the table go to the first winner, this round's with them
                deltas[who] += 1000 * self.pot
                deltas = [d + x for d, x in zip(deltas, self.deposits)]
            wins.append((who, source, deltas))
        self.winners = winners
        self.riichi_won = any(w in self.riichi for w in winners)
        self.pot = 0
        self.events.append(("win", wins))
        raise _Won

    def exhausted(self) -> bool:
        p = self.players
        ready = [s for s in range(p) if shanten(self.hands[s], len(self.melds[s])) == 0]
        deltas = list(self.deposits)
        if 0 < len(ready) < p:
            for s in range(p):
                deltas[s] += 3000 // len(ready) if s in ready else -3000 // (p - len(ready))
        self.events.append(("exhausted", deltas))
        return self.dealer in ready

    def record(self) -> PlayedRound:
        ura = self.dead[5:5 + len(self.indicators)] if self.riichi_won else []
        return PlayedRound(self.deal, _steps(self.events, self.red), self.events, self.dealt, self.dice,
                           self.dead[0], ura, self.dealer in self.winners)


def _steps(events: list[tuple[Any, ...]], red: bool) -> list[Any]:
    """The model's steps of a round's events."""
    def t(n: int) -> int:
        return tile_of(n, red)

    out: list[Any] = []
    for e in events:
        what = e[0]
        if what == "draw":
            out.append(Draw(e[1], t(e[2])))
        elif what == "discard":
            out.append(Discard(e[1], t(e[2]), e[3], e[4]))
        elif what == "riichi":
            out.append(Riichi(e[1]))
        elif what == "dora":
            out.append(NewDora(t(e[1])))
        elif what == "call":
            seat, m = e[1], e[2]
            tiles = tuple(t(n) for n in m.numbers)
            if m.kind in ("closed_kan", "north"):
                out.append(Call(seat, m.kind, tiles))
            else:
                out.append(Call(seat, m.kind, tiles, t(m.called), m.source))
        elif what == "win":
            wins = e[1]
            source = wins[0][1]
            totals = [sum(d[i] for _, _, d in wins) for i in range(len(wins[0][2]))]
            out.append(RoundEnd("win", tuple(w for w, _, _ in wins), None if source == wins[0][0] else source,
                                tuple(totals)))
        else:
            out.append(RoundEnd("draw", (), None, tuple(e[1])))
    return out


# The XML form.

def m_code(meld: Meld, who: int, players: int) -> int:
    """The `m` of an `N` element: the kind's bits, the seat called from in the low two bits
    (counted on from the caller), the copies above."""
    rel = 0 if meld.source is None else (meld.source - who) % players
    ns = meld.numbers
    if meld.kind == "chi":
        first = ns[0] // 4
        base = (first // 9) * 7 + first % 9
        return (3 * base + ns.index(meld.called)) << 10 | 0x4 | (ns[0] % 4) << 3 | (ns[1] % 4) << 5 | \
            (ns[2] % 4) << 7 | rel
    if meld.kind == "pon":
        unused = ({0, 1, 2, 3} - {n % 4 for n in ns}).pop()
        return (3 * (ns[0] // 4) + ns.index(meld.called)) << 9 | 0x8 | unused << 5 | rel
    if meld.kind == "added_kan":
        pon = meld.pon
        assert pon is not None and meld.called is not None
        return (3 * (ns[0] // 4) + pon.numbers.index(pon.called)) << 9 | 0x10 | (meld.called % 4) << 5 | rel
    if meld.kind == "north":
        return ns[0] << 8 | 0x20
    if meld.kind == "closed_kan":
        return (4 * (ns[0] // 4)) << 8
    assert meld.called is not None
    return (4 * (ns[0] // 4) + meld.called % 4) << 8 | rel


def _sc(scores: list[int] | tuple[int, ...], deltas: list[int]) -> str:
    # Three players' logs still carry a fourth seat, empty.
    pairs = [(s // 100, d // 100) for s, d in zip(scores, deltas)] + [(0, 0)] * (4 - len(scores))
    return ",".join(f"{s},{d}" for s, d in pairs)


def _xml_round(r: PlayedRound, game: PlayedGame) -> list[str]:
    d, red = r.deal, game.red
    ten = ",".join(str(s // 100) for s in list(d.scores) + [0] * (4 - game.players))
    hands = []
    for s in range(4):
        hai = ",".join(str(n) for n in r.hands[s]) if s < game.players else ""
        hands.append(f'hai{s}="{hai}"')
    out = [f'<INIT seed="{4 * d.round_wind + d.number},{d.honba},{d.sticks},{r.dice[0]},{r.dice[1]},{r.dora_number}" '
           f'ten="{ten}" oya="{d.dealer}" {" ".join(hands)}/>']
    held = [list(h) for h in r.hands]
    standing = list(d.scores)
    indicators = [r.dora_number]
    for e in r.events:
        what = e[0]
        if what == "draw":
            out.append(f"<{'TUVW'[e[1]]}{e[2]}/>")
            held[e[1]].append(e[2])
        elif what == "discard":
            if e[4]:
                out.append(f'<REACH who="{e[1]}" step="1"/>')
            out.append(f"<{'DEFG'[e[1]]}{e[2]}/>")
            held[e[1]].remove(e[2])
        elif what == "riichi":
            standing[e[1]] -= 1000
            out.append(f'<REACH who="{e[1]}" ten="{",".join(str(s // 100) for s in standing)}" step="2"/>')
        elif what == "call":
            seat, m = e[1], e[2]
            for n in m.numbers:
                if n in held[seat]:
                    held[seat].remove(n)
            out.append(f'<N who="{seat}" m="{m_code(m, seat, game.players)}"/>')
        elif what == "dora":
            out.append(f'<DORA hai="{e[1]}"/>')
            indicators.append(e[1])
        elif what == "win":
            for who, source, deltas in e[1]:
                hai = ",".join(str(n) for n in sorted(held[who]))
                ura = f' doraHaiUra="{",".join(map(str, r.ura))}"' if r.ura else ""
                out.append(f'<AGARI ba="{d.honba},{d.sticks}" hai="{hai}" ten="30,{max(deltas)},0" yaku="0,1" '
                           f'doraHai="{",".join(map(str, indicators))}"{ura} who="{who}" fromWho="{source}" '
                           f'sc="{_sc(d.scores, deltas)}"/>')
        else:
            out.append(f'<RYUUKYOKU ba="{d.honba},{d.sticks}" sc="{_sc(d.scores, e[1])}"/>')
    return out


def _xml(game: PlayedGame) -> str:
    kind = 0x01 | (0 if game.red else 0x02) | (0x08 if game.south else 0) | (0x10 if game.players == 3 else 0)
    seats = list(game.names) + [""] * (4 - game.players)
    names = " ".join(f'n{i}="{urllib.parse.quote(n)}"' for i, n in enumerate(seats))
    out = ['<mjloggm ver="2.3">', f'<GO type="{kind}" lobby="0"/>',
           f'<UN {names} dan="0,0,0,0" rate="1500.00,1500.00,1500.00,1500.00" sx="M,F,M,F"/>', '<TAIKYOKU oya="0"/>']
    for r in game.rounds:
        out += _xml_round(r, game)
    out.append("</mjloggm>")
    return "".join(out)


# The JSON form.

def call_text(meld: Meld, who: int, players: int, red: bool) -> str:
    """A call as the JSON form writes it: the letter before the called tile, its place saying
    whom from (first: the seat before, second: across, last: the seat after)."""
    def c(n: int) -> str:
        return str(code_of(n, red))

    if meld.kind == "chi":
        own = [n for n in meld.numbers if n != meld.called]
        return "c" + c(meld.called) + "".join(c(n) for n in own)  # type: ignore[arg-type]
    if meld.kind in ("pon", "kan"):
        assert meld.called is not None and meld.source is not None
        own = [n for n in meld.numbers if n != meld.called]
        rel = (meld.source - who) % players
        at = 0 if rel == players - 1 else len(own) if rel == 1 else 1
        letter = "p" if meld.kind == "pon" else "m"
        return "".join(c(n) for n in own[:at]) + letter + c(meld.called) + "".join(c(n) for n in own[at:])
    if meld.kind == "closed_kan":
        codes = [c(n) for n in meld.numbers]
        return "".join(codes[:3]) + "a" + codes[3]
    if meld.kind == "added_kan":
        # The added tile first, then the pon's.
        assert meld.pon is not None and meld.called is not None
        return "k" + c(meld.called) + "".join(c(n) for n in meld.pon.numbers)
    return "f" + c(meld.numbers[0])


def _json_round(r: PlayedRound, game: PlayedGame) -> list[Any]:
    d, red, p = r.deal, game.red, game.players
    takes: list[list[Any]] = [[] for _ in range(p)]
    discards: list[list[Any]] = [[] for _ in range(p)]
    dora = [code_of(r.dora_number, red)]
    result: list[Any] = []
    for e in r.events:
        what = e[0]
        if what == "draw":
            takes[e[1]].append(code_of(e[2], red))
        elif what == "discard":
            entry: Any = 60 if e[3] else code_of(e[2], red)
            discards[e[1]].append(f"r{entry}" if e[4] else entry)
        elif what == "call":
            seat, m = e[1], e[2]
            text = call_text(m, seat, p, red)
            if m.kind in ("chi", "pon", "kan"):
                takes[seat].append(text)
                if m.kind == "kan":
                    discards[seat].append(0)
            else:
                discards[seat].append(text)
        elif what == "dora":
            dora.append(code_of(e[1], red))
        elif what == "win":
            result = ["和了"]
            for who, source, deltas in e[1]:
                result += [deltas, [who, source, who, f"{max(deltas)}点"]]
        elif what == "exhausted":
            result = ["流局", e[1]]
    out: list[Any] = [[4 * d.round_wind + d.number, d.honba, d.sticks], list(d.scores), dora,
                      [code_of(n, red) for n in r.ura]]
    for s in range(p):
        out += [[code_of(n, red) for n in r.hands[s]], takes[s], discards[s]]
    out.append(result)
    return out


def _json(game: PlayedGame) -> str:
    data = {"title": ["generated", f"seed {game.seed}"], "name": list(game.names) + [""] * (4 - game.players),
            "rule": {"disp": "generated" + (" south" if game.south else " east"), "aka": 1 if game.red else 0},
            "log": [_json_round(r, game) for r in game.rounds]}
    return json.dumps(data, ensure_ascii=False)


def play(seed: int, players: int = 4, red: bool = True, south: bool = False, rounds: int = 4) -> PlayedGame:
    """A game of at most `rounds` rounds (fewer when an east-only or east-south game ends
    first), played from `seed`, with its two logs."""
    assert players in (3, 4)
    rng = random.Random(f"{seed}/{players}/{red}/{south}")
    game = PlayedGame(seed, players, red, south, NAMES[:players])
    scores = [START[players]] * players
    wind, number, honba, sticks = 0, 0, 0, 0
    while wind < (2 if south else 1) and len(game.rounds) < rounds:
        r = _Round(rng, game, len(game.rounds), 4 * wind + number, honba, sticks, scores, number)
        kept = r.play()
        played = r.record()
        game.rounds.append(played)
        end = played.steps[-1]
        scores = [s + x for s, x in zip(scores, end.deltas)]
        sticks = r.pot
        if kept:
            honba += 1
        else:
            honba = honba + 1 if end.kind == "draw" else 0
            number += 1
            if number == players:
                wind, number = wind + 1, 0
    game.xml = _xml(game)
    game.json = _json(game)
    return game
