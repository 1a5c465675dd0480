"""A game replayed step by step, the same from either log format: for each decision of a seat
(each discard after a draw or a call), what that seat could know then.

The live wall holds 70 tiles to draw with four players and 55 with three. Every draw takes one
from it, a replacement after a kan or a north too (the dead wall is made up from the live one),
so a seat's own draws left after a decision are the live tiles left over the player count:
the draws it would make if nobody called or made a kan.
"""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterator
from dataclasses import dataclass

from .model import RED_BASE, Call, Discard, Draw, Game, LogError, NewDora, Riichi, Round, RoundEnd, kind_of, tile_text

__all__ = ["Decision", "decisions", "hand_text", "replay"]

_LIVE = {4: 136 - 14 - 4 * 13, 3: 108 - 14 - 3 * 13}


def hand_text(tiles: Counter[int] | list[int] | tuple[int, ...]) -> str:
    """Tiles in the package's notation, suit by suit, red fives as `0`."""
    items = list(tiles.elements()) if isinstance(tiles, Counter) else list(tiles)
    out = []
    for suit, letter in enumerate("mpsz"):
        # A red five sorts with the fives, before the plain ones: one text whatever the order given.
        digits = sorted((tile_text(t)[0] for t in items if _suit(t) == suit),
                        key=lambda d: ("5" if d == "0" else d, d != "0"))
        if digits:
            out.append("".join(digits) + letter)
    return "".join(out)


def _suit(tile: int) -> int:
    return 3 if kind_of(tile) >= 27 else kind_of(tile) // 9


def _meld_text(call: Call) -> str:
    text = hand_text(call.tiles)
    return "closed:" + text if call.kind == "closed_kan" else text


@dataclass(frozen=True)
class Decision:
    """One discard of a seat and what it knew when it made it.

    `hand` holds its concealed tiles with the draw (14 less three per meld), `melds` its melds
    in the notation (a closed kan as `closed:`), `visible` every other tile face up: all the
    discards left on the table, the other seats' melds, the north tiles set aside and the dora
    indicators (its own melds' tiles are not in it). `draws_left` counts its own draws to come;
    `riichi` whether it declared riichi before, `others_riichi` the seats that did;
    `declares` whether this discard declares riichi; `made` the tile it threw."""

    round: int            # the round's number in the log, from 0
    label: str            # E1, S2-1, ...
    turn: int             # the seat's decisions in the round so far, from 1
    seat: int
    hand: str
    melds: tuple[str, ...]
    visible: str
    dora: str             # the indicators
    seat_wind: int
    round_wind: int
    honba: int
    sticks: int
    draws_left: int
    players: int
    red: bool
    riichi: bool
    others_riichi: tuple[int, ...]
    declares: bool
    after_call: bool
    made: str


class _Table:
    """One round's tiles as they move, checked against the rules."""

    def __init__(self, game: Game, index: int, rnd: Round) -> None:
        self.game, self.index, self.deal = game, index, rnd.deal
        self.hands = [Counter(h) for h in rnd.deal.hands]
        self.melds: list[list[Call]] = [[] for _ in rnd.deal.hands]
        self.norths: list[list[int]] = [[] for _ in rnd.deal.hands]
        self.ponds: list[list[int]] = [[] for _ in rnd.deal.hands]
        self.indicators = [rnd.deal.dora]
        self.riichi: set[int] = set()
        self.live = _LIVE[game.players]
        self.step = 0
        self.seen: Counter[int] = Counter()
        for h in self.hands:
            for t, c in h.items():
                self.count(t, c)
        self.count(rnd.deal.dora, 1)

    def fail(self, what: str) -> LogError:
        return LogError(f"round {self.index + 1} ({self.deal.label}), step {self.step}: {what}")

    def count(self, tile: int, n: int) -> None:
        """Counts tiles coming into play: no kind past four, no suit past its red five."""
        self.seen[kind_of(tile)] += n
        if self.seen[kind_of(tile)] > 4:
            raise self.fail(f"a fifth {tile_text(kind_of(tile))}")
        if tile >= RED_BASE:
            if not self.game.red:
                raise self.fail(f"a red five ({tile_text(tile)}) in a game without them")
            self.seen[tile] += n
            if self.seen[tile] > 1:
                raise self.fail(f"a second {tile_text(tile)}")

    def take(self, seat: int, tiles: list[int] | tuple[int, ...]) -> None:
        for t in tiles:
            if self.hands[seat][t] == 0:
                raise self.fail(f"seat {seat} gives up {tile_text(t)}, which it does not hold")
            self.hands[seat][t] -= 1
            if self.hands[seat][t] == 0:
                del self.hands[seat][t]

    def visible_to(self, seat: int) -> list[int]:
        out = list(self.indicators)
        for s in range(len(self.hands)):
            out += self.ponds[s] + self.norths[s]
            if s != seat:
                for m in self.melds[s]:
                    out += list(m.tiles)
        return out


def replay(game: Game, index: int) -> Iterator[tuple[Decision, int]]:
    """Every discard of round `index` as a decision of its seat, with the seat; `LogError` for a
    step the rules do not allow, naming the round and the step."""
    rnd = game.rounds[index]
    t = _Table(game, index, rnd)
    deal = rnd.deal
    players = game.players
    turns = [0] * players
    after_call = False
    for step in rnd.steps:
        t.step += 1
        if isinstance(step, Draw):
            if t.live == 0:
                raise t.fail(f"seat {step.seat} draws from an empty wall")
            t.live -= 1
            t.count(step.tile, 1)
            t.hands[step.seat][step.tile] += 1
            after_call = False
        elif isinstance(step, Discard):
            seat = step.seat
            hand = t.hands[seat]
            concealed = sum(hand.values())
            if concealed != 14 - 3 * len(t.melds[seat]):
                raise t.fail(f"seat {seat} discards holding {concealed} tiles")
            if hand[step.tile] == 0:
                raise t.fail(f"seat {seat} discards {tile_text(step.tile)}, which it does not hold")
            turns[seat] += 1
            yield Decision(
                round=index, label=deal.label, turn=turns[seat], seat=seat, hand=hand_text(hand),
                melds=tuple(_meld_text(m) for m in t.melds[seat]), visible=hand_text(t.visible_to(seat)),
                dora=hand_text(t.indicators), seat_wind=(seat - deal.dealer) % players, round_wind=deal.round_wind,
                honba=deal.honba, sticks=deal.sticks + len(t.riichi), draws_left=t.live // players,
                players=players, red=game.red, riichi=seat in t.riichi,
                others_riichi=tuple(sorted(s for s in t.riichi if s != seat)), declares=step.riichi,
                after_call=after_call, made=tile_text(step.tile)), seat
            t.take(seat, [step.tile])
            t.ponds[seat].append(step.tile)
            after_call = False
        elif isinstance(step, Call):
            seat = step.seat
            if step.kind in ("chi", "pon", "kan"):
                if step.from_seat is None or not t.ponds[step.from_seat] or \
                        t.ponds[step.from_seat][-1] != step.called:
                    raise t.fail(f"seat {seat} calls {tile_text(step.called or 0)}, not the last discard")
                t.ponds[step.from_seat].pop()
                own = list(step.tiles)
                own.remove(step.called)
                t.take(seat, own)
                t.melds[seat].append(step)
                after_call = step.kind != "kan"
            elif step.kind == "added_kan":
                pon = next((m for m in t.melds[seat] if m.kind == "pon" and
                            kind_of(m.tiles[0]) == kind_of(step.tiles[0])), None)
                if pon is None or step.called is None:
                    raise t.fail(f"seat {seat} adds to a pon it has not made")
                t.take(seat, [step.called])
                t.melds[seat][t.melds[seat].index(pon)] = step
            elif step.kind == "closed_kan":
                t.take(seat, list(step.tiles))
                t.melds[seat].append(step)
            elif step.kind == "north":
                if players != 3:
                    raise t.fail("a north set aside with four players")
                t.take(seat, list(step.tiles))
                t.norths[seat] += list(step.tiles)
            else:
                raise t.fail(f"no call {step.kind!r}")
        elif isinstance(step, NewDora):
            t.count(step.indicator, 1)
            t.indicators.append(step.indicator)
        elif isinstance(step, Riichi):
            t.riichi.add(step.seat)
        elif isinstance(step, RoundEnd):
            break


def decisions(game: Game, seat: int | None = None) -> Iterator[Decision]:
    """Every decision of the game in order, or those of one seat."""
    for index in range(len(game.rounds)):
        for decision, who in replay(game, index):
            if seat is None or who == seat:
                yield decision
