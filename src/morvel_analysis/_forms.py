"""The dict form of an `Outlook` and of a ranking, from which each output takes its keys.

The batch records carry final chances, `Result.to_dict` whole curves, and `morvel-hand --json`
whole curves with `tiles_left` and `points`; each names its keys, in its own order.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable, Sequence
from typing import Any

from .analysis import Discard, Outlook

__all__ = ["COMMAND_KEYS", "RESULT_KEYS", "outlook_form", "ranking_form"]

# The keys of `morvel-hand --json`, and those of the batch's records and `Result.to_dict`.
COMMAND_KEYS = ("improving", "tiles_left", "ready", "win", "points", "expected_points", "points_win")
RESULT_KEYS = ("ready", "win", "improving")


def outlook_form(view: Outlook, keys: Sequence[str], *, final: bool = False) -> dict[str, Any]:
    """`keys` of `view`, in that order, from `improving` (a list of {tile, left}), `tiles_left`
    and the curves `ready`, `win`, `points`, `expected_points` and `points_win` (the last three None
    without a price): each curve whole as a list, or with `final` only its value at the last draw."""
    form: dict[str, Any] = {}
    for key in keys:
        if key == "improving":
            form[key] = [{"tile": d.tile, "left": d.left} for d in view.improving]
        elif key == "tiles_left":
            form[key] = view.tiles_left
        elif key in ("ready", "win", "points", "expected_points", "points_win"):
            curve: tuple[float, ...] | None = getattr(view, key)
            form[key] = None if curve is None else curve[-1] if final else list(curve)
        else:
            raise KeyError(key)
    return form


def ranking_form(discards: Iterable[Discard], keys: Sequence[str], *, final: bool = False,
                 name: Callable[[Discard], str] | None = None) -> list[dict[str, Any]]:
    """One dict per discard, in the given order: its `tile` (as `name` writes it, by default
    `Discard.tile`), then `keys` of its outlook as `outlook_form` gives them."""
    return [{"tile": d.tile if name is None else name(d), **outlook_form(d.outlook, keys, final=final)}
            for d in discards]
