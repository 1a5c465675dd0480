import io
import subprocess
import sys

import pytest

from morvel_analysis import cli
from morvel_analysis.notation import HandError, format_hand, parse_hand


def run(*argv):
    out = io.StringIO()
    assert cli.run(list(argv), out=out) == 0
    return out.getvalue()


def test_resting_hand_lists_improving_draws():
    text = run("123456789m123p1z")
    assert "shanten  0 (ready)" in text
    assert "draws    1zx3  (3 tiles)" in text


def test_two_sided_wait_counts_remaining_copies():
    # 23m waits on 1m and 4m; one 4m is already in the hand.
    text = run("234m456p789s11z23m")
    assert "draws    1mx4 4mx3  (7 tiles)" in text


def curve_rows(text):
    """The (draws, ready %, won %) rows of the outlook table."""
    lines = text.splitlines()
    start = lines.index("draws   ready    won") + 1
    return [tuple(line.split()) for line in lines[start:]]


def test_resting_hand_prints_the_outlook_table():
    rows = curve_rows(run("123456789m123p1z", "--draws", "3"))
    assert [r[0] for r in rows] == ["0", "1", "2", "3"]
    assert all(r[1] == "100.0%" for r in rows)  # a ready hand stays ready
    assert rows[0][2] == "0.0%" and rows[1][2] == "2.4%"  # 3 of 123 unseen tiles win


def test_visible_tiles_and_players_change_the_outlook():
    base = curve_rows(run("123456789m123p1z", "--draws", "2"))
    seen = curve_rows(run("123456789m123p1z", "--draws", "2", "--visible", "11z"))
    assert seen[1][2] == "0.8%" and seen != base  # one 1z left of 121 unseen
    # 11m + 11z waits on four tiles: of 123 unseen with four players, of 95 with three.
    four = curve_rows(run("11m123456789p11z", "--draws", "1"))
    three = curve_rows(run("11m123456789p11z", "--draws", "1", "--players", "3"))
    assert four[1][2] == "3.3%" and three[1][2] == "4.2%"


def test_flat_worth_round_trip_shows_the_points_curve():
    lines = run("123456789m123p1z", "--draws", "3", "--worth", "8000").splitlines()
    start = lines.index("draws   ready    won   points") + 1
    points = [line.split()[3] for line in lines[start:]]
    assert points == ["0.0", "8000.0", "8000.0", "8000.0"]  # every win is worth the same
    drawn = run("123m456p789s11z23m9p", "--draws", "4", "--worth", "1000")
    assert "  cut   ready    won   points  draws" in drawn


def test_drawn_hand_ranks_discards_by_win_chance():
    text = run("123m456p789s11z23m9p", "--draws", "4")
    cuts = [line.split() for line in text.splitlines() if line.startswith("  ") and "%" in line]
    assert cuts[0][0] == "9p"
    wins = [float(c[2].rstrip("%")) for c in cuts]
    assert wins == sorted(wins, reverse=True)


def test_complete_hand_and_melds():
    assert "shanten  -1 (complete)" in run("123m456p789s11z234m")
    text = run("1345m", "--melds", "3")
    assert "+ 3 melds" in text and "shanten  0 (ready)" in text
    assert "draws    1mx3  (3 tiles)" in text  # 345m set, waiting on 1m for the pair


@pytest.mark.parametrize(
    "argv, fragment",
    [
        (["123x"], "unknown character"),
        (["m123"], "no digits before it"),
        (["123m4"], "have no suit letter"),
        (["8z"], "not a tile"),
        (["11111m22334455p"], "appears 5 times"),
        (["123m"], "this one has 3"),
        (["123456789m1234p", "--melds", "1"], "with 1 melds"),
        (["123m", "--melds", "7"], "invalid choice"),
        (["123456789m123p1z", "--visible", "1111z"], "1z is held and visible 5 times"),
        (["123456789m123p1z", "--draws", "124"], "only 123 tiles are unseen"),
        (["123456789m123p1z", "--draws", "-1"], "--draws must not be negative"),
        (["123456789m123p1z", "--beam", "0"], "--beam must be at least 1"),
        (["123456789m123p1z", "--players", "2"], "invalid choice"),
        (["123456789m123p1z", "--visible", "9z"], "not a tile"),
        (["123456789m123p1z", "--worth", "lots"], "invalid float value"),
    ],
)
def test_bad_input_exits_with_status_2(argv, fragment, capsys):
    with pytest.raises(SystemExit) as exit_info:
        cli.run(argv)
    assert exit_info.value.code == 2
    assert fragment in capsys.readouterr().err


def test_command_runs_as_a_module(tmp_path):
    # Away from the checkout, whose morvel_analysis folder lacks the built extension.
    result = subprocess.run([sys.executable, "-m", "morvel_analysis", "19m19p19s1234567z1m"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0
    assert "shanten  -1 (complete)" in result.stdout
    bad = subprocess.run([sys.executable, "-m", "morvel_analysis", "1q"], capture_output=True, text=True,
                         cwd=tmp_path)
    assert bad.returncode == 2 and "morvel-hand: error:" in bad.stderr


def test_notation_round_trip():
    counts = parse_hand("0m55p123s77z")
    assert counts[4] == 1 and counts[13] == 2 and counts[33] == 2
    assert format_hand(counts) == "5m55p123s77z"
    with pytest.raises(HandError):
        parse_hand("0z")
