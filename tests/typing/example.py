"""The README's use of both packages, as a user writes it; `mypy --strict` must pass it."""

import morvel_native
import morvel_analysis
from morvel_analysis._outlook import DiscardRanker, Solver, Tables


def my_scoring(hand: bytes, kind: int) -> float:
    return 1000.0 + 100.0 * hand[kind]


def main() -> None:
    payload: bytes = morvel_analysis.load_payload()
    kernel = morvel_native.ShantenKernel(payload)

    counts = [0] * 34
    for kind in (0, 1, 2, 9, 10, 11, 18, 19, 20, 27, 27, 28, 28):
        counts[kind] += 1

    shanten: int = kernel.shanten_counts(counts, 0)
    probe: list[int | None] = kernel.probe_shantens(bytes(counts), 0, +1)
    improving = [k for k, v in enumerate(probe) if v is not None and v < shanten]

    solver = morvel_native.OutlookSolver(morvel_analysis.load_payload())
    visible = (0,) * 34
    ready, win = solver.solve(counts, 0, 12, visible)
    ready, win = solver.solve(counts, 0, 12, visible, player_count=3, beam=4)
    chances: list[float] = ready + win

    entries = solver.pricing_entries(counts, 0, 12)
    worths = [my_scoring(hand, kind) for hand, kind in entries]
    points: list[float] = solver.points_curve(counts, 0, 12, visible, worths)

    ranker = DiscardRanker(payload)
    drawn = counts[:]
    drawn[33] += 1
    for kind, ready_curve, win_curve in ranker.rank(drawn, 0, 12, visible, player_count=4, beam=None):
        print(kind, ready_curve[-1], win_curve[-1])

    tables = Tables(payload)
    shared: int = tables.shanten_counts(counts, 0)
    ready, win = Solver(tables).solve(counts, 0, 12, visible)
    ranked = DiscardRanker(tables).rank(drawn, 0, 12, visible)
    print(shared, ready[-1], win[-1], len(ranked))

    best = morvel_analysis.rank_discards("123m456p789s1122z3m", draws=6)[0]
    view: morvel_analysis.Outlook = morvel_analysis.outlook("123m456p789s1122z", draws=2)
    print(improving, chances, points, best.tile, best.outlook.shanten, view.win[-1])


if __name__ == "__main__":
    main()
