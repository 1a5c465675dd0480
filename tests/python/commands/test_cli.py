import io
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import morvel_analysis
import morvel_analysis as ma
from morvel_analysis.commands import hand as cli
from morvel_analysis.analysis import Analyst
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


def test_melds_given_as_tiles_count_as_visible():
    as_tiles = json.loads(run("1345m", "--melds", "111z, 222z 333z", "--draws", "5", "--json"))
    as_count = json.loads(run("1345m", "--melds", "3", "--visible", "111222333z", "--draws", "5", "--json"))
    assert as_tiles.pop("melds") == ["111z", "222z", "333z"] and as_count.pop("melds") == 3
    assert (as_tiles.pop("visible"), as_count.pop("visible")) == ("", "111222333z")
    assert as_tiles == as_count
    assert "hand     1345m + melds 111z 222z 333z" in run("1345m", "--melds", "111z,222z,333z")


def test_complete_hand_and_melds():
    assert "shanten  -1 (complete)" in run("123m456p789s11z234m")
    text = run("1345m", "--melds", "3")
    assert "+ 3 melds" in text and "shanten  0 (ready)" in text
    assert "draws    1mx3  (3 tiles)" in text  # 345m set, waiting on 1m for the pair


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


@pytest.mark.parametrize(
    "argv, fragment",
    [
        (["123x"], "unknown character 'x'"),
        (["\uff11\uff12\uff13m456p789s1122z"], "unknown character '\uff11'"),  # fullwidth digits
        (["m123"], "no digits before it"),
        (["123m4"], "have no suit letter"),
        (["8z"], "not a tile"),
        (["11111m22334455p"], "appears 5 times"),
        (["111m", "11m22334455p"], "appears 5 times"),  # too many copies across pieces
        (["123m"], "this one has 3"),
        (["123456789m1234p", "--melds", "1"], "with 1 melds"),
        (["123m", "--melds", "7"], "invalid choice"),
        (["1345m", "--melds", "111z,22z,333z"], "'22z' is not a meld"),
        (["1345m", "--melds", "111z,222z,333z,444z,555z"], "a hand has 0 to 4 melds"),
        (["11z345m", "--melds", "111z,222z,333z"], "1z is held and visible 5 times"),
        (["123m", "--melds", "99999999999999999999"], "invalid choice"),
        (["123456789m123p1z", "--visible", "1111z"], "1z is held and visible 5 times"),
        (["123456789m123p1z", "--draws", "124"], "only 123 tiles are unseen"),
        (["123456789m123p1z", "--draws", "99999999999999999999"], "only 123 tiles are unseen"),
        (["11m123456789p11z", "--players", "3", "--draws", "96"], "only 95 tiles are unseen"),
        (["123456789m123p1z", "--draws", "-1"], "--draws must not be negative"),
        (["123456789m123p1z", "--draws", "\uff15"], "is not a whole number"),
        (["123456789m123p1z", "--beam", "0"], "--beam must be at least 1"),
        (["123456789m123p1z", "--beam", "99999999999"], "at most 14"),
        (["123456789m123p1z", "--players", "2"], "invalid choice"),
        (["123456789m123p1z", "--players", "3"], "2m in the hand is out of play with 3 players"),
        (["11m123456789p11z", "--players", "3", "--visible", "5m"], "5m among the visible tiles is out of play"),
        (["123456789m123p1z", "--visible", "9z"], "not a tile"),
        (["123456789m123p1z", "--worth", "lots"], "is not a number"),
        (["123456789m123p1z", "--worth", "nan"], "is not a number"),
        (["123456789m123p1z", "--worth", "1e999"], "too large"),
        (["123456789m123p1z", "--worth=-1e308"], "too large"),  # its points would be -inf
        (["123456789m123p1z", "--plot", "curves.gif"], "must end in .png or .svg"),
        (["123456789m123p1z", "--plot", "/nonexistent/curves.png"], "no folder /nonexistent"),
        (["123456789m123p1z", "--frobnicate"], "unrecognized arguments"),
        (["123456789m123p1z", "--extra", "2"], "--extra goes with --tegawari or --shanten-down"),
        (["123456789m123p1z", "--tegawari", "--extra", "4"], "--extra must be 0 to 3"),
        (["123456789m123p1z", "--shanten-down", "--extra=-1"], "--extra must be 0 to 3"),
        (["123456789m123p1z", "--tegawari", "--extra", "two"], "is not a whole number"),
    ],
)
def test_bad_input_is_one_line_and_status_2(argv, fragment, capsys):
    with pytest.raises(SystemExit) as exit_info:
        cli.main(argv)
    assert exit_info.value.code == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    lines = captured.err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("morvel-hand: error: "), captured.err
    assert fragment in lines[0]


def test_pieces_read_as_one_hand():
    assert run("123m", "456p", "789s", "1122z", "3m") == run("123m456p789s1122z3m")
    assert run("123456789m", "123p", "1z", "--draws", "2") == run("123456789m123p1z", "--draws", "2")


def test_red_fives_stay_visible():
    # Every 5m held is red, so cutting one is cutting a 0m.
    text = run("1230m", "456p789s11z23m", "--draws", "2", "--visible", "0s")
    assert "hand     122330m456p789s11z" in text
    assert "visible  0s" in text
    assert "0m" in cuts(text) and "5m" not in cuts(text)
    # With a plain 5p beside the red one, the plain one goes.
    text = run("123m406p789s11z23m5p", "--draws", "2")
    assert "hand     12233m4056p789s11z" in text
    assert "5p" in cuts(text) and "0p" not in cuts(text)


def cuts(text):
    return {line.split()[0] for line in text.splitlines() if line.startswith("  ") and "%" in line}


def curves(view):
    return {"ready": list(view.ready), "win": list(view.win),
            "points": None if view.points is None else list(view.points),
            "expected_points": None if view.expected_points is None else list(view.expected_points),
            "points_win": None if view.points_win is None else list(view.points_win),
            "improving": [{"tile": d.tile, "left": d.left} for d in view.improving],
            "tiles_left": view.tiles_left}


def test_json_matches_the_analysis():
    argv = ["123m456p789s11z23m9p", "--draws", "4", "--visible", "1m", "--worth", "1000"]
    got = json.loads(run(*argv, "--json"))
    discards = Analyst().rank_discards("123m456p789s11z23m9p", draws=4, visible="1m", price=lambda h, k: 1000.0)
    assert {k: got[k] for k in ("hand", "melds", "visible", "players", "draws", "beam", "shanten", "state")} == {
        "hand": "12233m4569p789s11z", "melds": 0, "visible": "1m", "players": 4, "draws": 4, "beam": None,
        "shanten": 0, "state": "drawn"}
    assert got["discards"] == [{"tile": d.tile, **curves(d.outlook)} for d in discards]
    resting = json.loads(run("1345m", "--melds", "3", "--draws", "5", "--beam", "2", "--json"))
    view = Analyst().outlook("1345m", melds=3, draws=5, beam=2)
    assert resting["state"] == "resting" and resting["melds"] == 3 and resting["beam"] == 2
    assert {k: resting[k] for k in curves(view)} == curves(view)
    assert "discards" not in resting


def test_version(capsys):
    with pytest.raises(SystemExit) as exit_info:
        cli.main(["--version"])
    assert exit_info.value.code == 0
    assert capsys.readouterr().out == f"morvel-hand {morvel_analysis.__version__}\n"


@pytest.mark.parametrize("columns", [60, 80, 100, 132])
@pytest.mark.parametrize("argv", [
    ["1357m1357p1357s1z", "--draws", "2"],         # a resting hand with 22 improving draws
    ["1357m1357p1357s1z9s", "--draws", "2", "--worth", "8000"],  # its discards, points beside
])
def test_lines_stay_within_the_terminal_width(argv, columns, monkeypatch):
    monkeypatch.setenv("COLUMNS", str(columns))
    text = run(*argv)
    assert max(len(line) for line in text.splitlines()) <= columns
    if columns >= 100:
        assert max(len(line) for line in text.splitlines()) > 80  # the room is used
    # Wrapped, not cut: every improving draw is still there.
    tokens = text.split()
    hand = argv[0]
    analyst = Analyst()
    if sum(parse_hand(hand)) == 13:
        expected = len(analyst.outlook(hand, draws=2).improving)
    else:
        expected = sum(len(d.outlook.improving) for d in analyst.rank_discards(hand, draws=2))
    assert sum(1 for t in tokens if "x" in t and t[0].isdigit()) == expected


@pytest.mark.parametrize("columns", [60, 80, 132])
def test_help_stays_within_the_terminal_width(monkeypatch, capsys, columns):
    monkeypatch.setenv("COLUMNS", str(columns))
    with pytest.raises(SystemExit):
        cli.main(["--help"])
    text = capsys.readouterr().out
    assert "--json" in text and "tiles_left" in text  # the keys are documented
    assert max(len(line) for line in text.splitlines()) <= columns


def test_without_a_terminal_the_width_is_80(monkeypatch):
    monkeypatch.delenv("COLUMNS", raising=False)
    monkeypatch.setattr(cli.shutil, "get_terminal_size", lambda fallback=(80, 24): os.terminal_size(fallback))
    text = run("1357m1357p1357s1z9s", "--draws", "2", "--worth", "8000")
    assert 60 < max(len(line) for line in text.splitlines()) <= 80


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("hand, err_type, shown", [
    ("1357m1357p1357s1z9s", io.StringIO, "lines"),      # four from ready: shown even off a terminal
    ("123m456p789s11z23m9p", io.StringIO, "nothing"),   # ready: a quick call says nothing
    ("123m456p789s11z23m9p", Terminal, "in place"),
])
def test_progress_goes_to_stderr(hand, err_type, shown):
    out, err = io.StringIO(), err_type()
    assert cli.run([hand, "--draws", "3"], out=out, err=err) == 0
    # The shared graph's depths, then the discards.
    analyst = Analyst()
    total = min(3, analyst.shanten(hand)) + 1 + len(analyst.rank_discards(hand, draws=3))
    assert "ranking" not in out.getvalue()
    if shown == "nothing":
        assert err.getvalue() == ""
    elif shown == "lines":
        assert err.getvalue().splitlines() == [f"ranking discards: {d}/{total}" for d in range(1, total + 1)]
    else:
        text = err.getvalue()
        assert "\n" not in text and text.endswith("\r\x1b[K")
        assert f"\rranking discards: {total}/{total}\x1b[K" in text


@pytest.mark.parametrize("argv", [
    ["1247m158p3678s346z", "--draws", "12", "--beam", "3"],  # asked for already
    ["1247m158p3678s46z", "--draws", "12"],                 # five from ready: well under a second
    ["1478m2589p369s13z", "--draws", "3"],                  # six from ready, but a graph three deep
])
def test_no_hint_about_the_beam_where_it_would_not_pay(argv):
    err = io.StringIO()
    cli.run(argv, out=io.StringIO(), err=err)
    assert "--beam" not in err.getvalue()


def test_a_hand_whose_graph_is_six_deep_gets_a_hint_about_the_beam(tmp_path):
    # Seconds of work after the hint: the child is ended once the hint is read.
    proc = subprocess.Popen(command("1478m2589p369s13z", "--draws", "6"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        hint = proc.stderr.readline()
    finally:
        proc.kill()
        proc.wait()
    assert hint.startswith("morvel-hand: 6 from ready") and "--beam" in hint and "lower bound" in hint


def command(*argv):
    """The installed command in a child process, away from the checkout (no built extension there)."""
    return [sys.executable, "-c", "import sys; from morvel_analysis.commands import morvel_hand; sys.exit(morvel_hand())", *argv]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_a_full_disk_on_standard_output_is_one_line_and_status_1(tmp_path):
    with open("/dev/full", "w") as full:
        proc = subprocess.run(command("123m456p789s1122z3z", "--draws", "2"), stdout=full, stderr=subprocess.PIPE,
                              text=True, cwd=tmp_path, timeout=300)
    assert proc.returncode == 1
    assert proc.stderr == "morvel-hand: error: cannot write standard output: No space left on device\n"


class Streams:
    """A terminal's stderr and a piped stdout that log, in one list, what each is sent."""

    def __init__(self):
        self.log = []
        streams = self

        class Stream(io.StringIO):
            def __init__(self, name, tty):
                super().__init__()
                self.name, self.tty = name, tty

            def isatty(self):
                return self.tty

            def write(self, text):
                streams.log.append((self.name, text))
                return super().write(text)

        self.out, self.err = Stream("out", False), Stream("err", True)


def test_piped_output_waits_until_the_progress_on_the_terminal_is_cleared():
    streams = Streams()
    assert cli.run(["123m456p789s11z23m9p", "--draws", "3"], out=streams.out, err=streams.err) == 0
    first_out = next(i for i, (name, _) in enumerate(streams.log) if name == "out")
    shown = "".join(text for name, text in streams.log[:first_out] if name == "err")
    assert "ranking discards" in shown and shown.endswith("\r\x1b[K")  # cleared before any output
    assert all(name == "out" for name, _ in streams.log[first_out:])
    text = streams.out.getvalue()
    assert text.startswith("hand     ") and "\nshanten  0 " in text and "discards that keep the shanten" in text


@pytest.mark.parametrize("entry, prog", [("morvel_hand", "morvel-hand"), ("morvel_batch", "morvel-batch")])
def test_ctrl_c_while_the_command_starts_is_one_line(tmp_path, entry, prog):
    # The signal sent as the native extension is first imported, as a Ctrl-C at start-up lands.
    script = textwrap.dedent(f"""
        import os, signal, sys
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from morvel_analysis.commands import {entry}

        class Interrupt:
            def find_spec(self, name, path=None, target=None):
                if name == "morvel_analysis._outlook":
                    os.kill(os.getpid(), signal.SIGINT)
                return None

        sys.meta_path.insert(0, Interrupt())
        sys.argv[1:] = ["123m456p789s1122z"]
        sys.exit({entry}())
    """)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert (proc.returncode, proc.stderr, proc.stdout) == (130, f"{prog}: interrupted\n", "")


def test_a_closed_pipe_ends_quietly(tmp_path):
    # The hand is echoed at once and the rest comes after a long ranking, by which time the
    # reader has gone.
    proc = subprocess.Popen(command("1247m158p3678s346z", "--draws", "9"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert proc.stdout.readline().startswith("hand ")
        proc.stdout.close()
        err = proc.stderr.read()
        proc.wait(timeout=300)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 141
    assert "Traceback" not in err and "Error" not in err


@pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="signals under the sanitizer preload are slow")
def test_ctrl_c_ends_with_status_130(tmp_path):
    # A shell that starts a job in the background has it ignore SIGINT; take it back.
    script = ("import signal, sys; signal.signal(signal.SIGINT, signal.default_int_handler); "
              "from morvel_analysis.commands import morvel_hand; sys.exit(morvel_hand())")
    # Six from ready: seconds of graph building after the hint, where the signal lands.
    proc = subprocess.Popen([sys.executable, "-c", script, "1478m2589p369s135z"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert "--beam" in proc.stderr.readline()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=300)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 130
    assert err == "morvel-hand: interrupted\n"
    assert "%" not in out  # stopped before any result


@pytest.mark.parametrize("argv, suffix", [
    (["123456789m123p1z", "--draws", "4"], "png"),
    (["123m456p789s11z23m9p", "--draws", "4"], "svg"),
])
def test_plot_writes_an_image(tmp_path, argv, suffix):
    pytest.importorskip("matplotlib")
    path = tmp_path / f"curves.{suffix.upper()}"
    text = run(*argv, "--plot", str(path))
    assert "shanten" in text
    data = path.read_bytes()
    if suffix == "png":
        assert data.startswith(b"\x89PNG\r\n\x1a\n")
    else:
        import xml.etree.ElementTree as ET
        root = ET.fromstring(data)
        assert root.tag == "{http://www.w3.org/2000/svg}svg"
        assert b"cut 9p" in data  # the best discard is in the legend


def test_plot_without_matplotlib_is_refused(monkeypatch, capsys, tmp_path):
    real = cli.importlib.util.find_spec
    monkeypatch.setattr(cli.importlib.util, "find_spec", lambda name, *a: None if name == "matplotlib" else real(name, *a))
    with pytest.raises(SystemExit) as exit_info:
        cli.main(["123456789m123p1z", "--plot", str(tmp_path / "x.png")])
    assert exit_info.value.code == 2
    assert capsys.readouterr().err == "morvel-hand: error: --plot needs matplotlib: pip install 'morvel_native[plot]'\n"
    assert not (tmp_path / "x.png").exists()


def test_plots_scale_to_their_curves_and_draw_ties_once():
    pytest.importorskip("matplotlib")
    from morvel_analysis import plot

    near = [("cut 3m", (1.0, 1.0, 1.0), (0.0, 0.06, 0.12)), ("cut 4m", (1.0, 1.0, 1.0), (0.0, 0.06, 0.12)),
            ("cut 9s", (0.5, 0.6, 0.7), (0.0, 0.03, 0.06))]
    assert [label for label, _, _ in plot.merged(near)] == ["cut 3m, cut 4m", "cut 9s"]
    axes = plot.figure("near", near).axes[0]
    assert axes.get_yscale() == "linear" and 100 < axes.get_ylim()[1] <= 110  # 100 % stays above the frame
    assert [t.get_text() for t in axes.get_legend().get_texts()] == [
        "cut 3m, cut 4m ready", "cut 3m, cut 4m won", "cut 9s ready", "cut 9s won"]
    # A far hand: win chances a hundred times below the ready ones get a log axis, not a flat line.
    far = [("hand", (0.0, 0.0, 0.01, 0.05), (0.0, 0.0, 0.0, 0.0004))]
    axes = plot.figure("far", far).axes[0]
    assert axes.get_yscale() == "log"
    low, high = axes.get_ylim()
    assert low <= 0.04 / 2 and 5 <= high <= 100 * 1.5
    assert plot.figure("slight", [("hand", (0.0, 0.01, 0.02), (0.0, 0.0, 0.005))]).axes[0].get_ylim()[1] < 3


def test_curves_equal_but_for_their_last_bits_are_drawn_once():
    pytest.importorskip("matplotlib")
    from morvel_analysis import plot

    win = (0.0, 0.1, 0.2)
    series = [("cut 1m", (1.0,) * 3, win), ("cut 2m", (1.0,) * 3, (0.0, 0.1 + 1e-18, 0.2 - 1e-17)),
              ("cut 3m", (1.0,) * 3, (0.0, 0.1, 0.2 + 1e-9))]
    assert [label for label, _, _ in plot.merged(series)] == ["cut 1m, cut 2m", "cut 3m"]
    points = [("cut 1m", (0.0, 1000.0, 2000.0)), ("cut 2m", (0.0, 1000.0 * (1 + 1e-15), 2000.0)),
              ("cut 3m", (0.0, 1000.1, 2000.0))]
    below = plot.figure("hand", series, points).axes[1]
    assert [t.get_text() for t in below.get_legend().get_texts()] == ["cut 1m, cut 2m", "cut 3m"]


def test_a_plot_is_titled_with_the_whole_question(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "hand.svg"
    run("123m456p789s1122z3z", "--draws", "5", "--beam", "2", "--visible", "5p", "--plot", str(path))
    title = " ".join(path.read_text().split())  # the title's two lines
    assert "123m456p789s11223z" in title and "5 draws, beam 2, visible 5p" in title


def test_every_discard_lists_the_ones_that_raise_the_shanten_too():
    hand = "123m456p789s1122z3m"
    text = run(hand, "--draws", "3", "--every-discard")
    assert "discards that keep the shanten" in text and "discards that leave the hand 1 from ready:" in text
    report = json.loads(run(hand, "--draws", "3", "--every-discard", "--json"))
    kept = [d["tile"] for d in report["discards"]]
    others = report["other_discards"]
    # Every kind held, once, and each other discard as the outlook of the hand it leaves.
    counts = parse_hand(hand)
    held = {ma.tile_name(k) for k, c in enumerate(counts) if c}
    assert sorted(kept + [d["tile"] for d in others]) == sorted(held)
    analyst = Analyst()
    for d in others:
        kind = ma.parse_hand(d["tile"]).index(1)
        rest, seen = list(counts), [0] * 34
        rest[kind] -= 1
        seen[kind] += 1
        view = analyst.outlook(rest, draws=3, visible=seen)
        assert (d["shanten"], d["ready"], d["win"]) == (view.shanten, list(view.ready), list(view.win))
        assert d["shanten"] > report["shanten"]
    assert [d["shanten"] for d in others] == sorted(d["shanten"] for d in others)
    # Without the option, only the kept ones.
    assert "other_discards" not in json.loads(run(hand, "--draws", "3", "--json"))
    # A complete hand keeps no discard: every one leaves it ready.
    complete = run("123m456p789s11z234p", "--draws", "2", "--every-discard")
    assert "discards that leave the hand ready:" in complete


CHANGES = [
    (["--tegawari"], dict(tegawari=True)),
    (["--shanten-down", "--extra", "2"], dict(shanten_down=True, extra=2)),
    (["--tegawari", "--shanten-down", "--extra", "0"], dict(tegawari=True, shanten_down=True, extra=0)),
]


@pytest.mark.parametrize("flags, options", CHANGES)
@pytest.mark.parametrize("hand, melds", [
    ("2678m4568p35678s1z", "0"),              # drawn, closed
    ("2678m4568p358s", "1111z"),              # drawn, an open kan: no riichi stops the changes
    ("13m46p789s223z", "closed:1111z"),       # resting, closed
])
def test_hand_changes_reach_the_analysis(flags, options, hand, melds):
    got = json.loads(run(hand, "--melds", melds, "--draws", "6", *flags, "--json"))
    changes = {"tegawari": False, "shanten_down": False, "extra": 1, **options}
    assert got["changes"] == changes
    given = int(melds) if melds.isdigit() else [melds]
    analyst = Analyst()
    if got["state"] == "drawn":
        ranked = analyst.rank_discards(hand, melds=given, draws=6, **options)
        assert got["discards"] == [{"tile": d.tile, **curves(d.outlook)} for d in ranked]
    else:
        view = analyst.outlook(hand, melds=given, draws=6, **options)
        assert {k: got[k] for k in curves(view)} == curves(view)
    text = run(hand, "--melds", melds, "--draws", "6", *flags)
    named = " and ".join(n for n, on in (("tegawari", changes["tegawari"]), ("shanten down", changes["shanten_down"]))
                         if on)
    assert f"\nchanges  {named} (extra {changes['extra']})\nshanten  " in text


@pytest.mark.parametrize("hand, flags", [
    ("13m46p456s789s112z5p", ["--tegawari"]),               # 13m reshaped around a draw of 4m
    ("2678m4568p35678s1z", ["--tegawari"]),                 # the default's three-way tie comes apart
    ("258m1278p13789s26z", ["--shanten-down"]),
])
def test_hand_changes_move_the_numbers_where_they_must(hand, flags):
    plain = json.loads(run(hand, "--draws", "8", "--json"))
    changed = json.loads(run(hand, "--draws", "8", *flags, "--json"))
    assert plain["changes"] == {"tegawari": False, "shanten_down": False, "extra": 1}
    assert [d["win"] for d in changed["discards"]] != [d["win"] for d in plain["discards"]]
    assert changed["discards"][0]["win"][-1] > plain["discards"][0]["win"][-1]
    assert "changes" not in run(hand, "--draws", "8")


def test_every_discard_and_the_plot_take_the_hand_changes(tmp_path):
    hand = "2678m4568p35678s1z"
    report = json.loads(run(hand, "--draws", "4", "--tegawari", "--every-discard", "--json"))
    analyst = Analyst()
    counts = parse_hand(hand)
    assert report["other_discards"]
    for d in report["other_discards"]:
        kind = ma.parse_hand(d["tile"]).index(1)
        rest, seen = list(counts), [0] * 34
        rest[kind] -= 1
        seen[kind] += 1
        view = analyst.outlook(rest, draws=4, visible=seen, tegawari=True)
        assert (d["ready"], d["win"]) == (list(view.ready), list(view.win))
    pytest.importorskip("matplotlib")
    path = tmp_path / "hand.svg"
    run(hand, "--draws", "4", "--tegawari", "--plot", str(path))
    assert "4 draws, tegawari (extra 1)" in " ".join(path.read_text().split())


@pytest.mark.parametrize("hand, what, first", [
    ("2678m4568p35678s1z", "ranking discards", "the first discard"),
    ("13m46p456s789s112z", "outlook", "the first draw step"),
])
def test_with_hand_changes_progress_counts_the_discards_alone(hand, what, first):
    err = Terminal()
    assert cli.run([hand, "--draws", "5", "--tegawari"], out=io.StringIO(), err=err) == 0
    text = err.getvalue()
    # No shared graph is built: the first report comes after the first discard (or draw step).
    total = len(Analyst().rank_discards(hand, draws=5, tegawari=True)) if what == "ranking discards" else 5 + 1
    assert text.startswith(f"\r{what}: {first}\x1b[K") and "graph" not in text
    assert text.count(f"{what}: ") == total + 1 and f"\r{what}: {total}/{total}\x1b[K" in text
    assert text.endswith("\r\x1b[K")
