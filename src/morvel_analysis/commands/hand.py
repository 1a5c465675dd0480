"""`morvel-hand`: shanten, improving draws and the outlook of a hand.

    morvel-hand 123m456p789s1122z3m
    morvel-hand 123m 456p 789s 1122z 3m --draws 8
    morvel-hand 1345m --melds 3 --draws 8 --visible 5m5m
    morvel-hand 13m46p456s789s112z5p --draws 8 --tegawari
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import math
import os
import re
import shutil
import sys
import textwrap
from collections.abc import Sequence
from typing import Any, NoReturn, TextIO

from .._forms import COMMAND_KEYS, outlook_form, ranking_form
from ..analysis import Analyst, Discard, Draw, Outlook, Price
from ..requests import check_in_play, with_melds
from ..scoring import Scoring, native_pricing, score
from ..notation import (CLOSED, KINDS, HandError, Tiles, check_copies, format_tiles, out_of_play, parse_meld,
                       parse_tiles, tile_name)
from .common import (POINTS_ONLY, add_changes_options, add_points_options, changes_problem, points_options_given,
                     run_command)

NARROWEST = 40  # columns the text output keeps within at least, however narrow the terminal
PROGRESS_FROM = 4  # shanten from which progress is shown on a stderr that is not a terminal
HINT_FROM = 6  # graph depth (the fewer of shanten and draws) from which --beam gets a hint
PLOTTED = 4  # different curves drawn in a plot, the best first, each with the discards giving it
MAX_BEAM = 14  # a drawn hand has at most 14 discards, so a wider beam keeps them all anyway

_JSON_KEYS = """--json prints one object: hand (the notation, red fives as 0), melds (a count, or the melds as
given), visible, players, draws, beam (null: none), changes ({tegawari, shanten_down, extra}:
the hand changes), shanten, state ("resting" or "drawn"); a resting hand adds improving (a list
of {tile, left}: draws that lower the shanten and their copies unseen), tiles_left, ready and
win (chances within 0 .. draws draws), and with --worth or --points (else null) the play that
maximises the points: expected_points (the points to expect), points_win (its chance of
winning) and points (the mean points of its win); a drawn hand adds discards, best first, each
{tile, improving, tiles_left, ready, win, points, expected_points, points_win}
for the hand less that tile (a 0 tile: every five of that suit held is red), and with
--every-discard other_discards, the rest, each with its shanten too. A complete hand with
--points adds win: its self-drawn win on the last tile written ({tile, tsumo, riichi, yaku,
han, fu, points, expected_points}, points before the ura dora).
"""


class _Version(argparse.Action):
    """--version, reading the version only when asked: its lookup is slow to import."""

    def __init__(self, option_strings: Sequence[str], dest: str, help: str | None = None) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: str | None = None) -> None:
        from .. import __version__

        print(f"{parser.prog} {__version__}", file=sys.stdout)
        parser.exit()


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, no usage block: the message says what is wrong.
        self.exit(2, f"{self.prog}: error: {message.replace(chr(10), ' ')}\n")


def _whole(text: str) -> int:
    # int() would also take fullwidth digits and underscores; the notation takes ASCII only.
    if not re.fullmatch(r"-?[0-9]+", text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
    return int(text)


_LARGEST_WORTH = 1e300


def _number(text: str) -> float:
    if not re.fullmatch(r"[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?", text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a number")
    value = float(text)
    # A win's mean worth sums a few hundred weighted worths on the way: past this it would
    # overflow to infinity, which JSON cannot carry.
    if not math.isfinite(value) or abs(value) > _LARGEST_WORTH:
        raise argparse.ArgumentTypeError(f"{text!r} is too large")
    return value


def _melds(text: str) -> int | list[str]:
    """A meld count, or melds in the notation separated by commas or spaces."""
    if re.fullmatch(r"[0-9]+", text.strip()):
        count = _whole(text.strip())
        if not 0 <= count <= 4:
            raise argparse.ArgumentTypeError(f"invalid choice: {count} (a hand has 0 to 4 melds)")
        return count
    melds = [m for m in re.split(r"[,\s]+", text.strip()) if m]
    if not 1 <= len(melds) <= 4:
        raise argparse.ArgumentTypeError(f"{text!r}: a hand has 0 to 4 melds")
    try:
        for meld in melds:
            parse_meld(meld)
    except HandError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return melds


def _parser() -> _Parser:
    p = _Parser(
        prog="morvel-hand",
        # Filled to the terminal's width by argparse (80 when there is none).
        description="Shanten of a mahjong hand (13 or 14 tiles less 3 per meld), the draws that lower "
        "it, and its chances of being ready and of having won within the coming draws. A 14-tile "
        "hand is analysed for each discard that keeps its shanten, best first.",
        epilog=_JSON_KEYS,
    )
    p.add_argument("hand", nargs="+", metavar="TILES",
                   help="the hand as digits then a suit letter (m, p, s, z or h; 0 or r is a red five), "
                   "whole or in pieces, e.g. 123m456p789s1122z3m or 123m 456p 789s 1122z 3m")
    p.add_argument("--melds", type=_melds, default=0, metavar="N|MELDS",
                   help="melds already set aside: how many (0 to 4, default 0), or their tiles, e.g. "
                   "111z,234m, which then count as visible")
    p.add_argument("--draws", type=_whole, default=12, metavar="N",
                   help="draws to look ahead, at most the unseen tiles (default 12)")
    p.add_argument("--visible", default="", metavar="TILES",
                   help="tiles seen outside the hand (discards, melds, dora), same notation")
    p.add_argument("--players", type=_whole, default=4, choices=(3, 4),
                   help="3 or 4 players (default 4); with 3, 2m to 8m are out of play")
    p.add_argument("--beam", type=_whole, default=None, metavar="B",
                   help=f"keep at most B (1 to {MAX_BEAM}) discards per improving draw, the most "
                   "accepting first: faster for far hands, the chances then a lower bound")
    p.add_argument("--worth", type=_number, default=None, metavar="W",
                   help="price every completion at W points and show the mean points of a win")
    p.add_argument("--points", action="store_true",
                   help="score every completion as a win by self-draw (riichi once a closed hand is ready, "
                   "ura dora and red fives still to draw as expectations) and show the mean points of a "
                   "win and the points to expect within the draws")
    add_points_options(p)
    add_changes_options(p, _whole)
    p.add_argument("--every-discard", action="store_true",
                   help="for a drawn hand, also the discards that raise the shanten, after the others "
                   "(slower: their hands are farther from ready)")
    p.add_argument("--json", action="store_true", help="print the analysis as one JSON object (keys below)")
    p.add_argument("--plot", metavar="FILE",
                   help="draw the ready and win curves to FILE (.png or .svg; needs matplotlib, "
                   "the extra 'plot'): the hand's, or those of the best few discards")
    p.add_argument("--version", action=_Version, help="show the version and exit")
    return p


def _changes_text(changes: dict[str, Any]) -> str:
    """The hand changes asked for, as the output names them."""
    named = [name for name, key in (("tegawari", "tegawari"), ("shanten down", "shanten_down")) if changes[key]]
    return f"{' and '.join(named)} (extra {changes['extra']})"


def _describe(value: int) -> str:
    return {-1: "complete", 0: "ready"}.get(value, f"{value} from ready")


def _width() -> int:
    """The terminal's columns (COLUMNS where set), 80 when there is none to ask."""
    return max(NARROWEST, shutil.get_terminal_size((80, 24)).columns)


def _wrapped(prefix: str, tokens: Sequence[str]) -> str:
    """`prefix` then the tokens, wrapped within the terminal's width under the first token."""
    width = _width()
    indent = " " * len(prefix)
    lines: list[str] = []
    line = prefix
    for i, token in enumerate(tokens):
        if i and len(line) + 1 + len(token) > width:
            lines.append(line)
            line = indent + token.lstrip()
        else:
            line += (" " if i else "") + token
    lines.append(line)
    return "\n".join(lines)


def _draw_tokens(draws: Sequence[Draw]) -> list[str]:
    if not draws:
        return ["none"]
    # The leading space gives the total two before it, as a column of its own.
    return [f"{d.tile}x{d.left}" for d in draws] + [f" ({sum(d.left for d in draws)} tiles)"]


def _curve_table(view: Outlook, out: TextIO, expected: bool = False) -> None:
    points = view.points
    print("draws   ready    won" + ("   points" if points else "") + (" expected pts won" if points and expected else ""),
          file=out)
    for s, (r, w) in enumerate(zip(view.ready, view.win)):
        row = f"{s:>5}  {r:6.1%}  {w:6.1%}" + (f"  {points[s]:7.1f}" if points else "")
        if points and expected and view.expected_points and view.points_win:
            row += f"  {view.expected_points[s]:7.1f}  {view.points_win[s]:6.1%}"
        print(row, file=out)


def _cut_name(tiles: Tiles, kind: int) -> str:
    """The discarded tile as written: a five is a red `0` only when every five held is red."""
    suit = kind // 9
    if kind < 27 and kind % 9 == 4 and tiles.counts[kind] == tiles.red[suit]:
        return f"0{'mps'[suit]}"
    return tile_name(kind)


class _Progress:
    """Shows a long call's progress on stderr: rewritten in place on a terminal, else as lines."""

    def __init__(self, err: TextIO, tty: bool, what: str = "ranking discards",
                 first: str = "building the graph") -> None:
        # `first`: what is shown on a terminal until the first progress.
        self.err, self.tty, self.shown, self.what, self.first = err, tty, False, what, first

    def _show(self, text: str) -> None:
        self.err.write(f"\r{text}\x1b[K" if self.tty else text + "\n")
        self.err.flush()
        self.shown = True

    def start(self) -> None:
        # Shown until the first progress: most of a far hand's time goes to the shared graph, before
        # the first discard.
        if self.tty:
            self._show(f"{self.what}: {self.first}")

    def __call__(self, done: int, total: int) -> None:
        self._show(f"{self.what}: {done}/{total}")

    def close(self) -> None:
        if self.tty and self.shown:
            self.err.write("\r\x1b[K")
            self.err.flush()
            self.shown = False


def _isatty(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):  # a closed or a bare stream
        return False


def _meld_count(melds: int | list[str]) -> int:
    return melds if isinstance(melds, int) else len(melds)


def _check(parser: _Parser, args: argparse.Namespace, tiles: Tiles, visible: Tiles) -> None:
    """Refuses, before any native call, what the analysis would refuse or cannot take."""
    melds = _meld_count(args.melds)
    if not isinstance(args.melds, int):  # the melds' own tiles are seen by every player
        visible = Tiles(tuple(with_melds(args.melds, list(visible.counts))[1]))
    if len(tiles) not in (13 - 3 * melds, 14 - 3 * melds):
        parser.error(f"with {melds} melds a hand has {13 - 3 * melds} or {14 - 3 * melds} tiles, "
                     f"this one has {len(tiles)}")
    try:
        check_copies(tiles.counts, visible.counts)
        check_in_play(tiles.counts, visible.counts, args.players)
    except HandError as e:
        parser.error(str(e))
    if args.draws < 0:
        parser.error("--draws must not be negative")
    in_play = [k for k in range(KINDS) if k not in out_of_play(args.players)]
    unseen = sum(4 - tiles.counts[k] - visible.counts[k] for k in in_play)
    if args.draws > unseen:
        parser.error(f"--draws {args.draws} is too many: only {unseen} tiles are unseen")
    if args.beam is not None and not 1 <= args.beam <= MAX_BEAM:
        parser.error(f"--beam must be at least 1 and at most {MAX_BEAM} (leave it out to keep every discard)")
    if (problem := changes_problem(args)) is not None:
        parser.error(problem)
    if args.plot is not None:
        from ..plot import FORMATS
        if not args.plot.lower().endswith(FORMATS):
            parser.error(f"--plot {args.plot}: the file name must end in .png or .svg")
        folder = os.path.dirname(args.plot) or "."
        if not os.path.isdir(folder):  # refused now, not after a long analysis
            parser.error(f"--plot {args.plot}: no folder {folder}")
        if importlib.util.find_spec("matplotlib") is None:
            parser.error("--plot needs matplotlib: pip install 'morvel_native[plot]'")


def run(argv: Sequence[str], out: TextIO | None = None, err: TextIO | None = None) -> int:
    """The command on `argv`, printing to `out` and `err` (standard output and error by default)."""
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    parser = _parser()
    args = parser.parse_args(list(argv))
    try:
        # Pieces are joined as the notation reads spaces: `123m 456p` is `123m456p`.
        tiles = parse_tiles(" ".join(args.hand))
        visible = parse_tiles(args.visible)
    except HandError as e:
        parser.error(str(e))
    if not args.points and points_options_given(args):
        parser.error(POINTS_ONLY)
    melds = args.melds
    scoring: Scoring | None = None
    if args.points:
        if args.worth is not None:
            parser.error("--worth and --points price the completions two ways; give one")
        if isinstance(melds, int) and melds:
            parser.error("--points needs the melds' tiles (--melds 111z,234m), not their count")
        scoring = Scoring(seat_wind=args.seat, round_wind=args.round, dora=args.dora, riichi=not args.no_riichi)
        try:
            # The indicators lie face up: seen by every player.
            visible = parse_tiles(format_tiles(visible) + args.dora)
        except HandError as e:
            parser.error(str(e))
    _check(parser, args, tiles, visible)
    changes: dict[str, Any] = {"tegawari": args.tegawari, "shanten_down": args.shanten_down,
                               "extra": 1 if args.extra is None else args.extra}
    changed = args.tegawari or args.shanten_down
    analyst = Analyst()
    if scoring is not None:
        # Every refusal of the scoring comes before anything is printed.
        try:
            analyst.check_scoring(tiles, scoring, melds=melds, visible=visible, players=args.players)
        except (HandError, TypeError) as e:
            parser.error(str(e))
    drawn = len(tiles) == 14 - 3 * _meld_count(melds)
    shanten = analyst.shanten(tiles, _meld_count(melds))
    tty = err.isatty()
    shows_progress = tty or shanten >= PROGRESS_FROM
    header: list[str] = []
    if not args.json:
        shown = "" if not melds else f" + {melds} melds" if isinstance(melds, int) else " + melds " + " ".join(melds)
        header.append(f"hand     {format_tiles(tiles)}" + shown)
        if len(visible):
            header.append(f"visible  {format_tiles(visible)}")
        if changed:
            header.append(f"changes  {_changes_text(changes)}")
        header.append(f"shanten  {shanten} ({_describe(shanten)})")
    # Another process (a pager, cat) writes a piped output to the terminal the progress is drawn
    # on whenever it reads it: then nothing goes out until the progress is cleared.
    held = shows_progress and tty and not _isatty(out)
    if header and not held:
        print("\n".join(header), file=out)
        out.flush()  # the hand is echoed while a far one is analysed
    # The cost grows some twentyfold a depth: at six, seconds; at five, well under one.
    if min(shanten, args.draws) >= HINT_FROM and args.beam is None:
        # The trade: fewer discards per draw make the graph smaller, and the chances found then
        # a lower bound of the full ones.
        print(f"{parser.prog}: {_describe(shanten)}: slow; --beam 2 is faster (a smaller graph; "
              "chances a lower bound)", file=err)
    price: Price | None = None
    if args.worth is not None:
        worth: float = args.worth

        def flat(_hand: bytes, _kind: int) -> float:
            return worth

        price = flat
    report: dict[str, Any] = {
        "hand": format_tiles(tiles), "melds": melds, "visible": format_tiles(visible),
        "players": args.players, "draws": args.draws, "beam": args.beam, "changes": changes, "shanten": shanten,
        "state": "drawn" if drawn else "resting",
    }
    discards: list[Discard] = []
    others: list[Discard] = []
    view: Outlook | None = None
    progress: _Progress | None = None
    if shows_progress:
        # With hand changes no graph is shared: the first progress comes after the first discard
        # (of a resting hand, the first draw step).
        first = ("the first discard" if drawn else "the first draw step") if changed else "building the graph"
        progress = _Progress(err, tty, "ranking discards" if drawn else "outlook", first)
    try:
        if drawn and shanten == -1 and scoring is not None:
            report["win"] = _complete_win(tiles, " ".join(args.hand), melds, visible, scoring, args.players)
        try:
            if progress is not None:
                progress.start()
            if drawn:
                discards = analyst.rank_discards(tiles, melds=melds, draws=args.draws, visible=visible,
                                                 players=args.players, beam=args.beam, price=price,
                                                 progress=progress, scoring=scoring,
                                                 order="points" if args.by_points else "win", **changes)
            else:
                view = analyst.outlook(tiles, melds=melds, draws=args.draws, visible=visible,
                                       players=args.players, beam=args.beam, price=price, progress=progress,
                                       scoring=scoring, **changes)
        finally:
            if progress is not None:
                progress.close()
        if drawn and args.every_discard:
            others = _raising(analyst, tiles, discards, melds, visible, args, price, scoring, changes)
        if view is None:
            report["discards"] = ranking_form(discards, COMMAND_KEYS,
                                              name=lambda d: _cut_name(tiles, d.kind))
            if drawn and args.every_discard:
                report["other_discards"] = [
                    {**form, "shanten": d.outlook.shanten}
                    for form, d in zip(ranking_form(others, COMMAND_KEYS, name=lambda d: _cut_name(tiles, d.kind)),
                                       others)]
        else:
            report.update(outlook_form(view, COMMAND_KEYS))
    except ValueError as e:  # what the analysis refuses that the checks above did not foresee
        parser.error(str(e))

    if header and held:
        print("\n".join(header), file=out)
    if args.json:
        print(json.dumps(report), file=out)
    elif view is not None:
        print(_wrapped("draws    ", _draw_tokens(view.improving)), file=out)
        _curve_table(view, out, expected=args.points)
    else:
        if "win" in report:
            _print_win(report["win"], out)
        if shanten >= 0:
            best = "most points to expect" if args.by_points else "best chance of winning"
            print(textwrap.fill(f"discards that keep the shanten, {best} within {args.draws} "
                                "draws first:", _width()), file=out)
            _discard_rows(discards, tiles, args, out)
        for raised in sorted({d.outlook.shanten for d in others}):
            print(textwrap.fill(f"discards that leave the hand {_describe(raised)}:", _width()), file=out)
            _discard_rows([d for d in others if d.outlook.shanten == raised], tiles, args, out)

    if args.plot is not None:
        # The whole question, so that the picture alone tells what it answers.
        asked = [f"{args.draws} draws"]
        if args.beam is not None:
            asked.append(f"beam {args.beam}")
        if melds:
            asked.append(f"{melds} melds" if isinstance(melds, int) else "melds " + " ".join(melds))
        if len(visible):
            asked.append(f"visible {format_tiles(visible)}")
        if args.players == 3:
            asked.append("3 players")
        if changed:
            asked.append(_changes_text(changes))
        _plot(parser, args.plot, f"{format_tiles(tiles)}\n{', '.join(asked)}", view, discards, tiles)
    return 0


def _discard_rows(discards: Sequence[Discard], tiles: Tiles, args: argparse.Namespace, out: TextIO) -> None:
    heading = "   points expected pts won" if args.points else "   points" if args.worth is not None else ""
    print("  cut   ready    won" + heading + "  draws", file=out)
    for d in discards:
        o = d.outlook
        mean = "" if not o.points else f"  {o.points[-1]:7.1f}"
        if o.points and args.points:
            mean = f"  {o.points[-1]:6.0f}  {(o.expected_points or (0.0,))[-1]:8.0f}  {(o.points_win or (0.0,))[-1]:6.1%}"
        prefix = f"  {_cut_name(tiles, d.kind):<3} {o.ready[-1]:6.1%} {o.win[-1]:6.1%}{mean}  "
        print(_wrapped(prefix, _draw_tokens(o.improving)), file=out)


def _last_tile(text: str) -> int:
    """The kind of the last tile written in `text`: players write the drawn tile last."""
    digits = [c for c in text if not c.isspace()]
    suit = next(c for c in reversed(digits) if c.lower() in "mpszh")
    digit = digits[len(digits) - 1 - digits[::-1].index(suit) - 1]
    return parse_tiles(digit + suit).counts.index(1)


def _complete_win(tiles: Tiles, text: str, melds: int | list[str], visible: Tiles, scoring: Scoring,
                  players: int) -> dict[str, Any]:
    """A complete hand's win by self-draw on its last tile written: its score before the ura
    dora (with riichi where a closed hand takes it) and the points to expect with them."""
    kind = _last_tile(text)
    texts = [] if isinstance(melds, int) else melds
    closed = all(m.startswith(CLOSED) for m in texts)
    riichi = scoring.riichi and closed
    form: dict[str, Any] = {"tile": _cut_name(tiles, kind), "tsumo": True, "riichi": riichi}
    try:
        scored = score(format_tiles(tiles), tile_name(kind), melds=texts, tsumo=True, riichi=riichi,
                       seat_wind=scoring.seat_wind, round_wind=scoring.round_wind, dora=scoring.dora,
                       rules=scoring.rules, honba=scoring.honba, riichi_sticks=scoring.riichi_sticks)
    except HandError as e:
        return {**form, "yaku": [], "han": 0, "fu": 0, "points": 0, "expected_points": 0.0, "refused": str(e)}
    ready = list(tiles.counts)
    ready[kind] -= 1
    pricing = native_pricing(scoring, texts, players)
    # The complete hand as the start: every red five it holds is known.
    seen = list(visible.counts)
    for m in texts:
        seen = [a + b for a, b in zip(seen, parse_meld(m).counts)]
    expected = pricing.worths([(bytes(ready), kind)], bytes(tiles.counts), tiles.red, bytes(seen), visible.red)[0]
    return {**form, "yaku": [list(y) for y in scored.yaku], "han": scored.han, "fu": scored.fu,
            "points": scored.points, "expected_points": expected}


def _print_win(win: dict[str, Any], out: TextIO) -> None:
    if "refused" in win:
        print(f"win      on {win['tile']} by self-draw: {win['refused']}", file=out)
        return
    yaku = [f"{name} {han}," for name, han in win["yaku"]]
    print(_wrapped("win      ", [f"on {win['tile']} by self-draw:", *yaku,
                                 f"{win['han']} han {win['fu']} fu, {win['points']} points"]), file=out)
    print(f"expected {win['expected_points']:.0f} points with the ura dora to come" if win["riichi"]
          else f"expected {win['expected_points']:.0f} points", file=out)


def _raising(analyst: Analyst, tiles: Tiles, kept: Sequence[Discard], melds: int | list[str], visible: Tiles,
             args: argparse.Namespace, price: Price | None, scoring: Scoring | None = None,
             changes: dict[str, Any] | None = None) -> list[Discard]:
    """Every other discard of the drawn hand, each with the outlook of the hand it leaves (the
    tile visible, a plain five given up before a red one): the lowest shanten first, then as the
    ranking orders."""
    ranked = {d.kind for d in kept}
    out = []
    for kind in range(KINDS):
        if tiles.counts[kind] and kind not in ranked:
            rest, seen = list(tiles.counts), list(visible.counts)
            rest[kind] -= 1
            seen[kind] += 1
            red, seen_red = list(tiles.red), list(visible.red)
            suit = kind // 9
            if kind < 27 and kind % 9 == 4 and red[suit] > rest[kind]:
                red[suit] -= 1
                seen_red[suit] += 1
            view = analyst.outlook(Tiles(tuple(rest), (red[0], red[1], red[2])), melds=melds, draws=args.draws,
                                   visible=Tiles(tuple(seen), (seen_red[0], seen_red[1], seen_red[2])),
                                   players=args.players, beam=args.beam, price=price, scoring=scoring,
                                   **(changes or {}))
            out.append(Discard(kind, view))
    out.sort(key=lambda d: (d.outlook.shanten, -d.outlook.win[-1], -d.outlook.ready[-1], d.kind))
    return out


def _plot(parser: _Parser, path: str, title: str, view: Outlook | None, best: Sequence[Discard],
          tiles: Tiles) -> None:
    from ..plot import PointsSeries, Series, merged, plot_curves
    series: list[Series]
    points: list[PointsSeries] = []
    if view is not None:
        series = [("hand", view.ready, view.win)]
        if view.expected_points is not None:
            points = [("hand", view.expected_points)]
    else:
        # The best few different curves, each with every discard that gives it.
        series = merged([(f"cut {_cut_name(tiles, d.kind)}", d.outlook.ready, d.outlook.win) for d in best])
        series = series[:PLOTTED]
        points = [(f"cut {_cut_name(tiles, d.kind)}", d.outlook.expected_points) for d in best[:PLOTTED]
                  if d.outlook.expected_points is not None]
    try:
        plot_curves(path, title, series, points)
    except OSError as e:
        parser.error(f"cannot write {path}: {e.strerror or e}")


def main(argv: Sequence[str] | None = None) -> int:
    return run_command("morvel-hand", run, argv)


if __name__ == "__main__":
    sys.exit(main())
