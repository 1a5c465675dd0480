"""Ready and win curves drawn to a PNG or SVG file (needs the optional extra `plot`: matplotlib).

    from morvel_analysis.plot import plot_curves
    plot_curves("hand.svg", "123m456p789s1122z", [("hand", outlook.ready, outlook.win)])
"""

from __future__ import annotations

from collections.abc import Sequence

__all__ = ["FORMATS", "plot_curves"]

FORMATS = (".png", ".svg")

# One curve set: its label, the chances of being ready and of having won within 0, 1, ... draws.
Series = tuple[str, Sequence[float], Sequence[float]]


def plot_curves(path: str, title: str, series: Sequence[Series]) -> None:
    """Writes the curves of every series to `path`, whose suffix (.png or .svg) picks the format.

    Raises ValueError for another suffix, ImportError without matplotlib, OSError when the file
    cannot be written.
    """
    suffix = path[path.rfind("."):].lower() if "." in path else ""
    if suffix not in FORMATS:
        raise ValueError(f"a plot is written as .png or .svg, not {suffix or 'a file without a suffix'!r}")
    # A figure on its own Agg canvas, not pyplot: no window, and no global backend switched
    # under a caller that has one.
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(7.0, 4.5), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    colours = [f"C{i}" for i in range(10)]
    for i, (label, ready, win) in enumerate(series):
        colour = colours[i % len(colours)]
        draws = range(len(win))
        axes.plot(draws, [100 * r for r in ready], color=colour, linestyle="--", label=f"{label} ready")
        axes.plot(draws, [100 * w for w in win], color=colour, label=f"{label} won")
    axes.set_title(title)
    axes.set_xlabel("draws")
    axes.set_ylabel("chance (%)")
    axes.set_ylim(0, 100)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize="small")
    figure.savefig(path, format=suffix[1:])
