"""The XML game log (`mjlog`): tiles numbered 0-135 (kind = number // 4; with red fives, 16, 52
and 88 are the red fives of m, p and s), one element per step."""

from __future__ import annotations

import re
import urllib.parse
import xml.etree.ElementTree as ET

from .model import RED_BASE, Call, Deal, Discard, Draw, Game, LogError, NewDora, Riichi, Round, RoundEnd, Step

__all__ = ["read_mjlog", "tile_of"]

_REDS = {16: RED_BASE, 52: RED_BASE + 1, 88: RED_BASE + 2}
_DRAW, _DISCARD = "TUVW", "DEFG"
_STEP = re.compile(r"([TUVWDEFG])(\d+)$")


def tile_of(number: int, red: bool) -> int:
    """The model's tile for a log's tile number."""
    if not 0 <= number < 136:
        raise LogError(f"no tile number {number}")
    if red and number in _REDS:
        return _REDS[number]
    return number // 4


def _ints(text: str | None, what: str) -> list[int]:
    try:
        return [int(x) for x in (text or "").split(",") if x != ""]
    except ValueError:
        raise LogError(f"{what} is not a list of numbers: {text!r}") from None


def meld(who: int, m: int, players: int, red: bool) -> Call:
    """A call from the `m` code of an `N` element: its kind in the low bits, the seat called from
    in the lowest two (0 for the caller itself, else 1 to 3 seats on), the tiles above them."""
    def t(n: int) -> int:
        return tile_of(n, red)

    rel = m & 3
    source = None if rel == 0 else (who + rel) % 4 if players == 4 else (who + rel) % 3
    if m & 0x4:  # chi: which of the 21 runs, which of its tiles was called, each tile's copy
        base, called = divmod(m >> 10, 3)
        first = (base // 7) * 9 + base % 7
        numbers = [4 * (first + i) + (m >> (3 + 2 * i) & 3) for i in range(3)]
        return Call(who, "chi", tuple(t(n) for n in numbers), t(numbers[called]), source)
    if m & 0x18:  # pon (0x8) or the kan added to one (0x10): the fourth copy's number beside
        kind, called = divmod(m >> 9, 3)
        other = m >> 5 & 3
        copies = [c for c in range(4) if c != other]
        numbers = [4 * kind + c for c in copies]
        if m & 0x8:
            return Call(who, "pon", tuple(t(n) for n in numbers), t(numbers[called]), source)
        return Call(who, "added_kan", tuple(t(4 * kind + c) for c in range(4)), t(4 * kind + other), source)
    if m & 0x20:  # a north set aside by three players
        return Call(who, "north", (t(m >> 8),))
    kind, called = divmod(m >> 8, 4)
    numbers = [4 * kind + c for c in range(4)]
    if rel == 0:
        return Call(who, "closed_kan", tuple(t(n) for n in numbers))
    return Call(who, "kan", tuple(t(n) for n in numbers), t(numbers[called]), source)


def read_mjlog(text: str) -> Game:
    """The game of an XML log; `LogError` for text that is not one."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        raise LogError(f"not an XML game log: {e}") from None
    if root.tag != "mjloggm":
        raise LogError(f"not an XML game log: its root is <{root.tag}>, not <mjloggm>")
    players, red, names = 4, True, ["", "", "", ""]
    rounds: list[Round] = []
    deal: Deal | None = None
    steps: list[Step] = []
    last_draw: dict[int, int] = {}
    riichi_next: set[int] = set()

    def close() -> None:
        nonlocal deal, steps
        if deal is not None:
            rounds.append(Round(deal, tuple(steps)))
        deal, steps = None, []

    for el in root:
        tag, a = el.tag, el.attrib
        if tag == "GO":
            kind = int(a.get("type", "0"))
            red = not kind & 0x02
            players = 3 if kind & 0x10 else 4
        elif tag == "UN" and "n0" in a:
            names = [urllib.parse.unquote(a.get(f"n{i}", "")) for i in range(4)]
        elif tag == "INIT":
            close()
            seed = _ints(a.get("seed"), "a round's seed")
            if len(seed) != 6:
                raise LogError(f"a round's seed has 6 numbers, not {len(seed)}")
            hands = tuple(tuple(tile_of(n, red) for n in _ints(a.get(f"hai{i}"), "a hand")) for i in range(players))
            deal = Deal(round_wind=seed[0] // 4, number=seed[0] % 4, honba=seed[1], sticks=seed[2],
                        dealer=int(a.get("oya", "0")),
                        scores=tuple(100 * x for x in _ints(a.get("ten"), "the scores"))[:players],
                        dora=tile_of(seed[5], red), hands=hands)
            last_draw.clear()
            riichi_next.clear()
        elif deal is None:
            continue
        elif (step := _STEP.match(tag)) is not None:
            letter, number = step.group(1), int(step.group(2))
            if letter in _DRAW:
                seat = _DRAW.index(letter)
                steps.append(Draw(seat, tile_of(number, red)))
                last_draw[seat] = number
            else:
                seat = _DISCARD.index(letter)
                steps.append(Discard(seat, tile_of(number, red), last_draw.get(seat) == number, seat in riichi_next))
                last_draw.pop(seat, None)
                riichi_next.discard(seat)
        elif tag == "N":
            who = int(a.get("who", "0"))
            steps.append(meld(who, int(a.get("m", "0")), players, red))
            last_draw.pop(who, None)
        elif tag == "DORA":
            steps.append(NewDora(tile_of(int(a.get("hai", "0")), red)))
        elif tag == "REACH":
            who = int(a.get("who", "0"))
            if a.get("step") == "1":
                riichi_next.add(who)
            else:
                steps.append(Riichi(who))
        elif tag in ("AGARI", "RYUUKYOKU"):
            scores = _ints(a.get("sc"), "the scores")
            # In hundreds, as the XML form writes points.
            deltas = tuple(100 * x for x in scores[1::2])[:players]
            if tag == "AGARI":
                who, source = int(a.get("who", "0")), int(a.get("fromWho", "0"))
                prior = steps[-1] if steps else None
                if isinstance(prior, RoundEnd) and prior.kind == "win":
                    # A second winner of the same discard.
                    steps[-1] = RoundEnd("win", prior.winners + (who,), prior.from_seat,
                                         tuple(x + y for x, y in zip(prior.deltas, deltas)))
                else:
                    steps.append(RoundEnd("win", (who,), None if source == who else source, deltas))
            else:
                steps.append(RoundEnd("draw", (), None, deltas))
    close()
    if not rounds:
        raise LogError("an XML game log without a round")
    return Game(players, red, tuple(names[:players]), tuple(rounds))
