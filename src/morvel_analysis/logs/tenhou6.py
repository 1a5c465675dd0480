"""The JSON game log: `{"title", "name", "rule", "log": [...]}`, each round
`[[round, honba, sticks], scores, dora indicators, ura indicators, then per seat its starting
hand, its takes and its discards, then the result]`.

Tiles are 11-19, 21-29, 31-39 (m, p, s) and 41-47 (the honors), 51-53 the red fives. A take is a
drawn tile or a call of the last discard written as text: `c` (chi, the called tile first), `p`
(pon) or `m` (an open kan), the letter's place saying whom it was called from: first, the seat
before; after one tile, the seat across; last, the seat after. A discard is a tile, `60` the tile
just drawn, or text: `r` before a tile (riichi with it), `a` (a closed kan) or `k` (a kan added to
a pon) among its tiles, `f` (three players: a north set aside); an open kan's discard list holds
a `0` in its place. The seats' lists are read in the order of play: after each discard the seat
whose next take calls it (a pon or kan first, then a chi) takes it, or the next seat draws.
"""

from __future__ import annotations

import json
import re
from collections.abc import Sequence
from typing import Any

from .model import RED_BASE, Call, Deal, Discard, Draw, Game, LogError, NewDora, Riichi, Round, RoundEnd, Step

__all__ = ["code_of", "read_tenhou6", "tile_of"]

_CALL = re.compile(r"^(?:\d\d)*[cpmakf](?:\d\d)+$")


def tile_of(code: Any) -> int:
    """The model's tile for a log's tile code."""
    if isinstance(code, bool) or not isinstance(code, int):
        raise LogError(f"no tile code {code!r}")
    suit, number = divmod(code, 10)
    if 1 <= suit <= 3 and 1 <= number <= 9:
        return 9 * (suit - 1) + number - 1
    if suit == 4 and 1 <= number <= 7:
        return 26 + number
    if suit == 5 and 1 <= number <= 3:
        return RED_BASE + number - 1
    raise LogError(f"no tile code {code}")


def code_of(tile: int) -> int:
    """A log's tile code for the model's tile."""
    if tile >= RED_BASE:
        return 51 + tile - RED_BASE
    if tile >= 27:
        return 41 + tile - 27
    return 10 * (tile // 9 + 1) + tile % 9 + 1


def _parts(text: str) -> tuple[str, int, list[int]]:
    """A call's letter, the tiles written before it, and every tile in order."""
    if not _CALL.match(text):
        raise LogError(f"not a call: {text!r}")
    letter = next(ch for ch in text if ch.isalpha())
    at = text.index(letter)
    digits = text[:at] + text[at + 1:]
    return letter, at // 2, [tile_of(int(digits[i:i + 2])) for i in range(0, len(digits), 2)]


class _Seat:
    def __init__(self, takes: Sequence[Any], discards: Sequence[Any]) -> None:
        self.takes, self.discards = list(takes), list(discards)
        self.take = self.discard = 0
        self.drawn: int | None = None

    def next_take(self) -> Any:
        return self.takes[self.take] if self.take < len(self.takes) else None

    def next_discard(self) -> Any:
        return self.discards[self.discard] if self.discard < len(self.discards) else None


def _called(entry: Any, players: int, seat: int) -> tuple[str, int, list[int]] | None:
    """A take that calls a discard: its letter, the seat it calls from, its tiles (the called
    one first); None for a draw."""
    if not isinstance(entry, str):
        return None
    letter, before, tiles = _parts(entry)
    if letter not in "cpm":
        raise LogError(f"a take is a tile or a chi, pon or open kan, not {entry!r}")
    called = tiles.pop(before)
    # First: the seat before; after one tile: across; last: the seat after.
    if before == 0:
        source = (seat - 1) % players
    elif before == len(tiles):
        source = (seat + 1) % players
    else:
        source = (seat + 2) % players
    return letter, source, [called] + tiles


def _round(data: Any, players: int, number: int) -> Round:
    if not isinstance(data, list) or len(data) != 5 + 3 * players:
        raise LogError(f"round {number + 1} is not [[round, honba, sticks], scores, dora, ura, three lists a "
                       f"seat, result]")
    head, scores, dora = data[0], data[1], data[2]
    if not (isinstance(head, list) and len(head) == 3 and isinstance(dora, list) and dora):
        raise LogError(f"round {number + 1} lacks its round, honba and sticks or its dora indicator")
    index, honba, sticks = head
    seats = [_Seat(data[5 + 3 * s], data[6 + 3 * s]) for s in range(players)]
    hands = tuple(tuple(tile_of(c) for c in data[4 + 3 * s]) for s in range(players))
    # The dealer of round index i is seat i mod 4 (with three players, of the winds played).
    deal = Deal(round_wind=index // 4, number=index % 4, honba=honba, sticks=sticks, dealer=index % 4 % players,
                scores=tuple(scores)[:players], dora=tile_of(dora[0]), hands=hands)
    indicators = [tile_of(c) for c in dora[1:]]
    steps: list[Step] = []
    turn, draw = deal.dealer, True
    while True:
        seat = seats[turn]
        if draw:
            entry = seat.next_take()
            if entry is None:
                break
            if isinstance(entry, str):
                raise LogError(f"round {number + 1}: seat {turn} calls {entry!r} where it draws")
            seat.drawn = tile_of(entry)
            steps.append(Draw(turn, seat.drawn))
            seat.take += 1
        entry = seat.next_discard()
        if entry is None:
            break
        seat.discard += 1
        riichi = False
        if isinstance(entry, str) and entry.startswith("r"):
            riichi, entry = True, int(entry[1:]) if entry[1:].isdigit() else entry
        if isinstance(entry, str):
            letter, _, tiles = _parts(entry)
            if letter == "a":
                steps.append(Call(turn, "closed_kan", tuple(tiles)))
            elif letter == "k":
                steps.append(Call(turn, "added_kan", tuple(tiles), tiles[0]))
            elif letter == "f":
                steps.append(Call(turn, "north", tuple(tiles)))
            else:
                raise LogError(f"round {number + 1}: a discard is a tile or a kan or north, not {entry!r}")
            if letter != "f" and indicators:
                steps.append(NewDora(indicators.pop(0)))
            draw = True
            continue
        if entry == 60:
            if seat.drawn is None:
                raise LogError(f"round {number + 1}: seat {turn} throws back a draw it did not make")
            tile = seat.drawn
        else:
            tile = tile_of(entry)
        steps.append(Discard(turn, tile, entry == 60, riichi))
        seat.drawn = None
        # A pon or open kan before a chi; the seats after the discarder in order.
        caller = None
        for off in range(1, players):
            other = (turn + off) % players
            call = _called(seats[other].next_take(), players, other)
            if call is not None and call[0] != "c" and call[1] == turn and call[2][0] == tile:
                caller = other, call
                break
        if caller is None:
            other = (turn + 1) % players
            call = _called(seats[other].next_take(), players, other)
            if call is not None and call[0] == "c" and call[1] == turn and call[2][0] == tile:
                caller = other, call
        if riichi and (caller is not None or any(s.next_take() is not None for s in seats)):
            steps.append(Riichi(turn))
        if caller is None:
            turn, draw = (turn + 1) % players, True
            continue
        other, (letter, source, tiles) = caller
        seats[other].take += 1
        kind = {"c": "chi", "p": "pon", "m": "kan"}[letter]
        steps.append(Call(other, kind, tuple(tiles), tiles[0], source))
        turn, draw = other, letter == "m"
        if letter == "m":
            if indicators:
                steps.append(NewDora(indicators.pop(0)))
            if seats[other].next_discard() == 0:
                seats[other].discard += 1
    steps.append(_result(data[-1], players, number))
    return Round(deal, tuple(steps))


def _result(entry: Any, players: int, number: int) -> RoundEnd:
    if not isinstance(entry, list) or not entry or not isinstance(entry[0], str):
        raise LogError(f"round {number + 1} ends without a result")
    if entry[0] != "和了":
        deltas = tuple(entry[1])[:players] if len(entry) > 1 and isinstance(entry[1], list) else ()
        return RoundEnd("draw", (), None, deltas)
    winners: list[int] = []
    source: int | None = None
    totals = [0] * players
    for i in range(1, len(entry) - 1, 2):
        deltas, info = entry[i], entry[i + 1]
        who, whom = info[0], info[1]
        winners.append(who)
        source = None if whom == who else whom
        totals = [t + d for t, d in zip(totals, deltas)]
    return RoundEnd("win", tuple(winners), source, tuple(totals))


def read_tenhou6(text: str) -> Game:
    """The game of a JSON log; `LogError` for text that is not one."""
    try:
        data = json.loads(text)
    except (json.JSONDecodeError, RecursionError) as e:
        raise LogError(f"not a JSON game log: {e}") from None
    if not isinstance(data, dict) or not isinstance(data.get("log"), list) or not data["log"]:
        raise LogError('not a JSON game log: no "log" of rounds')
    first = data["log"][0]
    if not isinstance(first, list) or (len(first) - 5) % 3 or (len(first) - 5) // 3 not in (3, 4):
        raise LogError("not a JSON game log: a round has 3 or 4 seats of three lists")
    players = (len(first) - 5) // 3
    rule: dict[str, Any] = data["rule"] if isinstance(data.get("rule"), dict) else {}
    red = bool(rule.get("aka", 0) or rule.get("aka51", 0) or rule.get("aka52", 0) or rule.get("aka53", 0))
    given: list[Any] = data["name"] if isinstance(data.get("name"), list) else []
    names = [str(n) for n in given][:players] + [""] * max(0, players - len(given))
    try:
        rounds = tuple(_round(r, players, i) for i, r in enumerate(data["log"]))
    except (TypeError, ValueError, IndexError, KeyError) as e:
        if isinstance(e, LogError):
            raise
        raise LogError(f"not a JSON game log: {e}") from None
    return Game(players, red, tuple(names), rounds)
