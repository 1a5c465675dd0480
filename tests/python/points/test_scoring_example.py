"""The scoring example: completions priced by the `mahjong` package's hand calculator."""

import importlib.util
import pathlib

import pytest

import morvel_native
import morvel_analysis as ma

pytest.importorskip("mahjong")
from mahjong.constants import EAST, SOUTH  # noqa: E402

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "score_with_mahjong.py"


@pytest.fixture(scope="module")
def example():
    found = importlib.util.spec_from_file_location("score_with_mahjong", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.mark.parametrize("wind, total", [(EAST, 2100), (SOUTH, 1500)])
def test_a_pinfu_tsumo_is_priced_as_the_calculator_scores_it(example, wind, total):
    # Completed by 6p: menzen tsumo and pinfu, 2 han 20 fu; a dealer's 700 all, else 700/400/400.
    price = example.mahjong_price(player_wind=wind)
    assert price(bytes(ma.parse_hand("234789m1234566p")), 9 + 5) == total


def test_an_open_hand_without_a_yaku_is_worth_nothing(example):
    price = example.mahjong_price(["123s"])
    # 8p completes 234m 789m 22p 678p beside the open 123s: no yaku, so no win.
    assert price(bytes(ma.parse_hand("234789m22p67p")), 9 + 7) == 0.0
    assert price(bytes(ma.parse_hand("234789m22p67p")), 9 + 4) == 0.0


def test_the_points_curve_carries_the_calculator_prices(example, payload):
    melds = ["555z"]
    price = example.mahjong_price(melds, dora="4m")
    view = ma.Analyst(payload).outlook("234m22p234s67s", melds=melds, draws=6, price=price)
    solver = morvel_native.OutlookSolver(payload)
    counts = ma.parse_hand("234m22p234s67s")
    entries = solver.pricing_entries(counts, 1, 6)
    worths = [price(hand, kind) for hand, kind in entries]
    # The white dragons' pon is a yaku, so every win of this hand scores.
    assert all(w > 0 for w in worths)
    visible = ma.parse_hand("555z")
    expected = solver.points_curve(counts, 1, 6, visible, worths)
    assert list(view.points) == expected
    assert min(worths) <= view.points[-1] <= max(worths)


def test_the_example_runs_as_a_script(example, capsys):
    assert example.main(["234789m1234566p", "--draws", "3"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 5 and lines[-1].split()[0] == "3"
