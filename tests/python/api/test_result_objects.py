"""A ranked discard's outlook, whose fields are made when first read, against one made whole
with every field given: the same fields, values, equality, hash, repr, pickle and dict forms."""

import copy
import dataclasses
import pickle
import random

import pytest

import morvel_analysis as ma
from morvel_analysis._forms import COMMAND_KEYS, RESULT_KEYS, outlook_form, ranking_form
from morvel_analysis.analysis import Discard, Outlook

from support.deals import dealt

FIELDS = [f.name for f in dataclasses.fields(Outlook)]


@pytest.fixture(scope="module")
def analyst(payload):
    return ma.Analyst(payload)


def rankings(analyst, n=8, asked=None):
    """Rankings of seeded drawn hands: seen tiles, three players and prices among them. With
    `asked`, each ranking's (counts, seen, players) is appended to it."""
    rng = random.Random(77)
    out = []
    while len(out) < n:
        players = 3 if len(out) % 3 == 2 else 4
        counts, seen = dealt(rng, 14, players)
        price = (lambda hand, kind: 1000.0 + kind) if len(out) % 4 == 1 else None
        ranked = analyst.rank_discards(counts, draws=rng.randrange(1, 7), visible=seen, players=players,
                                       price=price)
        if ranked:
            out.append(ranked)
            if asked is not None:
                asked.append((counts, seen, players))
    return out


def whole(view):
    """The same outlook built by its class from every field as read."""
    return Outlook(**{name: getattr(view, name) for name in FIELDS})


def test_fields_read_as_the_values_of_the_hand_each_discard_leaves(analyst, kernel):
    asked = []
    for ranked, (counts, seen, players) in zip(rankings(analyst, asked=asked), asked):
        shanten = kernel.shanten_counts(counts, 0)
        for d in ranked:
            view = d.outlook
            assert type(view) is Outlook and type(d) is Discard
            rest, after = list(counts), list(seen)
            rest[d.kind] -= 1
            after[d.kind] += 1
            assert view.counts == tuple(rest) and view.visible == tuple(after)
            assert view.after_draw == tuple(kernel.probe_shantens(rest, 0, 1))
            assert (view.melds, view.shanten, view.players) == (0, shanten, players)
            for name in ("ready", "win"):
                assert type(getattr(view, name)) is tuple and getattr(view, name) is getattr(view, name)
            assert view.points is None or type(view.points) is tuple


# What a caller may do with an outlook, each tried on outlooks as the ranking left them.
PROBES = {
    "equal": lambda view: view,
    "hash": hash,
    "repr": repr,
    "pickle": pickle.dumps,
    "unpickled": lambda view: pickle.loads(pickle.dumps(view)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "asdict": dataclasses.asdict,
    "replace": dataclasses.replace,
    "improving": lambda view: (view.improving, view.tiles_left),
    "command-form": lambda view: outlook_form(view, COMMAND_KEYS),
    "record-form": lambda view: outlook_form(view, RESULT_KEYS, final=True),
}


@pytest.mark.parametrize("probe", PROBES.values(), ids=PROBES)
@pytest.mark.parametrize("read_first", [False, True], ids=["unread", "improving-read"])
def test_an_outlook_behaves_as_one_made_whole(analyst, probe, read_first):
    for ranked in rankings(analyst, 5):
        for d in ranked:
            view = d.outlook
            if read_first:
                view.improving
            got = probe(view)
            made = whole(view)
            if read_first:
                made.improving
            assert got == probe(made)
            with pytest.raises(dataclasses.FrozenInstanceError):
                view.ready = ()


def test_a_ranking_pickles_and_has_its_dict_forms_as_one_made_whole(analyst):
    for ranked in rankings(analyst, 4):
        dumped = pickle.dumps(ranked)
        remade = [Discard(d.kind, whole(d.outlook)) for d in ranked]
        assert dumped == pickle.dumps(remade)
        assert ranking_form(ranked, RESULT_KEYS, final=True) == ranking_form(remade, RESULT_KEYS, final=True)
        assert ranked == remade


def test_an_unread_outlook_pickles_its_fields_not_its_parts(analyst):
    (d, *_) = analyst.rank_discards("123m456p789s1122z3m", draws=3)
    state = d.outlook.__getstate__()
    assert list(state) == FIELDS
    copied = pickle.loads(pickle.dumps(d))
    assert "_parts" not in vars(copied.outlook) and copied == d


def test_the_class_keeps_its_fields_and_takes_them_all():
    assert FIELDS == ["counts", "melds", "shanten", "visible", "players", "after_draw", "ready", "win",
                      "points", "expected_points", "points_win"]
    view = Outlook((0,) * 34, 0, 1, (0,) * 34, 4, (1,) * 34, (0.0,), (0.0,))
    assert view.points is None and view.expected_points is None and view.points_win is None
    assert view.improving == () and pickle.loads(pickle.dumps(view)) == view


def test_reprs_show_tiles_and_final_chances(analyst):
    (best, *_) = analyst.rank_discards("123m456p789s1122z3m", draws=2)
    view = best.outlook
    win = repr(float(f"{view.win[-1]:.3g}"))
    assert repr(best) == f"Discard('3m', win={win}, ready=1.0)"
    assert repr(view) == f"Outlook('123m456p789s1122z', visible='3m', shanten=0, draws=2, ready=1.0, win={win})"
    assert repr(view.improving) == "(Draw('1z', left=2), Draw('2z', left=2))"
    melded = analyst.outlook("1999m", melds=["111z", "222z", "333z"], draws=1, players=3,
                             price=lambda hand, kind: 8000)
    assert repr(melded) == ("Outlook('1999m', melds=3, visible='111222333z', players=3, shanten=0, draws=1, "
                            f"ready=1.0, win={float(f'{melded.win[-1]:.3g}')!r}, points=8000)")
