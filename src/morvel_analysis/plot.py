"""Ready and win curves drawn to a PNG or SVG file (needs the optional extra `plot`: matplotlib).

    from morvel_analysis.plot import plot_curves
    plot_curves("hand.svg", "123m456p789s1122z", [("hand", outlook.ready, outlook.win)])
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Any

__all__ = ["FORMATS", "figure", "merged", "plot_curves"]

FORMATS = (".png", ".svg")

# One curve set: its label, the chances of being ready and of having won within 0, 1, ... draws.
Series = tuple[str, Sequence[float], Sequence[float]]
# One points curve: its label and the points to expect within 0, 1, ... draws.
PointsSeries = tuple[str, Sequence[float]]


# Curves closer than this (relative to the larger value, or absolute below 1) are one curve:
# two discards' chances computed in another order may differ in their last bits.
_SAME = 1e-12


def _same(a: Sequence[float], b: Sequence[float]) -> bool:
    return len(a) == len(b) and all(abs(x - y) <= _SAME * max(1.0, abs(x), abs(y)) for x, y in zip(a, b))


_Curves = tuple[Sequence[float], ...]


def _grouped(curves: Sequence[tuple[str, _Curves]]) -> list[tuple[list[str], _Curves]]:
    """Labels grouped by their curves, each group keeping its first curves, in first-seen order."""
    groups: list[tuple[list[str], _Curves]] = []
    for label, shape in curves:
        for labels, first in groups:
            if len(first) == len(shape) and all(_same(a, b) for a, b in zip(first, shape)):
                labels.append(label)
                break
        else:
            groups.append(([label], shape))
    return groups


def merged(series: Sequence[Series]) -> list[Series]:
    """The series with the same curves (to within 1e-12) drawn once, their labels joined, in
    first-seen order."""
    return [(", ".join(labels), ready, win)
            for labels, (ready, win) in _grouped([(label, (ready, win)) for label, ready, win in series])]


# Curves whose highest points differ by more than this are drawn on a log axis, so that a far
# hand's win chances do not lie flat on the axis under its ready chances.
_SPREAD_FOR_LOG = 20.0


def plot_curves(path: str, title: str, series: Sequence[Series], points: Sequence[PointsSeries] = ()) -> None:
    """Writes the curves of every series to `path`, whose suffix (.png or .svg) picks the format.
    Series with the same curves are drawn once, with all their labels; `points`, where given,
    go in a panel of their own below, merged alike.

    Raises ValueError for another suffix, ImportError without matplotlib, OSError when the file
    cannot be written.
    """
    suffix = path[path.rfind("."):].lower() if "." in path else ""
    if suffix not in FORMATS:
        raise ValueError(f"a plot is written as .png or .svg, not {suffix or 'a file without a suffix'!r}")
    figure(title, series, points).savefig(path, format=suffix[1:])


def figure(title: str, series: Sequence[Series], points: Sequence[PointsSeries] = ()) -> Any:
    """The matplotlib `Figure` that `plot_curves` writes."""
    # A figure on its own Agg canvas, not pyplot: no window, and no global backend switched
    # under a caller that has one.
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    drawing = Figure(figsize=(7.0, 7.5 if points else 4.5), layout="constrained")
    FigureCanvasAgg(drawing)
    axes = drawing.add_subplot(2, 1, 1) if points else drawing.add_subplot()
    colours = [f"C{i}" for i in range(10)]
    shown = merged(series)
    curves = [[100 * x for x in curve] for _, ready, win in shown for curve in (ready, win)]
    peaks = [max(curve, default=0.0) for curve in curves]
    top = max(peaks, default=0.0)
    lowest = min((p for p in peaks if p > 0), default=0.0)  # the lowest curve's highest point
    log = lowest > 0 and top / lowest > _SPREAD_FOR_LOG
    for i, (label, ready, win) in enumerate(shown):
        colour = colours[i % len(colours)]
        draws = range(len(win))
        for values, style, what in ((ready, "--", "ready"), (win, "-", "won")):
            # A log axis has no 0: a curve starts where it first rises. On a linear one the
            # curves are drawn over the frame, so that one at 0 % or 100 % is not hidden by it.
            shown_values = [100 * v if v > 0 or not log else math.nan for v in values]
            axes.plot(draws, shown_values, color=colour, linestyle=style, label=f"{label} {what}", clip_on=log,
                      zorder=3)
    from matplotlib.ticker import MaxNLocator

    axes.set_title(title)
    axes.set_xlabel("draws")
    axes.set_xlim(0, max([len(win) - 1 for _, _, win in shown] + [1]))
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    if log:
        smallest = min(100 * v for _, ready, win in shown for v in (*ready, *win) if v > 0)
        axes.set_yscale("log")
        axes.set_ylim(smallest / 2, min(100.0, top) * 1.5)
        axes.set_ylabel("chance (%, log scale)")
    else:
        # Scaled to the data, with room above the highest curve.
        axes.set_ylim(0, top * 1.05 if top > 0 else 1.0)
        axes.set_ylabel("chance (%)")
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize="small")
    if points:
        below = drawing.add_subplot(2, 1, 2, sharex=axes)
        groups = _grouped([(label, (curve,)) for label, curve in points])
        for i, (labels, (curve,)) in enumerate(groups):
            below.plot(range(len(curve)), curve, color=colours[i % len(colours)], label=", ".join(labels),
                       clip_on=False, zorder=3)
        highest = max((max(curve, default=0.0) for _, (curve,) in groups), default=0.0)
        below.set_ylim(0, highest * 1.05 if highest > 0 else 1.0)
        below.set_xlabel("draws")
        below.set_ylabel("points to expect")
        below.grid(True, alpha=0.3)
        below.legend(fontsize="small")
    return drawing
