"""The page in a real browser (the system's Chromium, driven by Playwright): a hand entered by
clicks or by text gives the Analyst's table, number for number; options change the answer as the
API does; a bad hand shows its message; cancel stops a far hand; the address restores the
question; and nothing is fetched from anywhere but the page's own server."""

import os
import time
from pathlib import Path

import pytest

pytest.importorskip("starlette")
pytest.importorskip("uvicorn")
pytest.importorskip("playwright.sync_api")

import morvel_analysis as ma  # noqa: E402
from morvel_analysis.web import create_app  # noqa: E402

from support.browsers import IN_BROWSER  # noqa: E402

pytestmark = IN_BROWSER


@pytest.fixture(scope="module")
def server(serve):
    with serve(create_app(running=2, waiting=4)) as url:
        yield url


@pytest.fixture
def page(offline_page, server):
    return offline_page(server, "/")


def enter(page, selector, text):
    """Types into a field and leaves it, as a player does."""
    page.fill(selector, text)
    page.dispatch_event(selector, "change")


def table(page):
    page.wait_for_selector("#table:not([hidden]) tbody tr")
    return page.eval_on_selector_all("#table tbody tr", """rows => rows.map(r => [
        r.cells[0].dataset.tile, r.cells[1].textContent, r.cells[4].textContent, r.cells[5].textContent,
        r.cells[6].textContent])""")


def expected(hand, **kwargs):
    """The Analyst's table, with the page's own default of counting tegawari."""
    rows = []
    for d in ma.Analyst().rank_discards(hand, **{"tegawari": True, **kwargs}):
        o = d.outlook
        points = "" if o.expected_points is None else f"{o.expected_points[-1]:.0f}"
        rows.append([d.tile, str(o.shanten), f"{100 * o.ready[-1]:.1f}%", f"{100 * o.win[-1]:.1f}%", points])
    return rows


def test_a_hand_by_clicks_and_by_text_gives_the_analysts_table(page, server):
    page.uncheck("#points")
    for tile in ["1m", "2m", "3m", "4p", "5p", "6p", "7s", "8s", "9s", "1z", "1z", "2z", "2z", "3m"]:
        page.click(f"#palette [data-tile='{tile}']")
    assert page.input_value("#hand-text") == "1233m456p789s1122z"
    enter(page, "#draws", "6")
    page.click("#analyse")
    by_clicks = table(page)
    assert by_clicks == expected("1233m456p789s1122z", draws=6)
    assert page.locator("#table tbody tr.best").count() == 1

    # The same hand typed: the same table; a click on a held tile takes it out.
    page.goto(server + "/")
    page.uncheck("#points")
    enter(page, "#hand-text", "123m456p789s1122z3m")
    enter(page, "#draws", "6")
    page.click("#analyse")
    page.wait_for_function("document.querySelector('#question').textContent.includes('6 draws')")
    assert table(page) == by_clicks
    page.click("#hand [data-tile='3m']")
    assert page.input_value("#hand-text") == "123m456p789s1122z"


def test_scoring_and_melds_change_the_answer_as_the_api_does(page):
    enter(page, "#hand-text", "23m456p78s11z45m")
    enter(page, "#melds-text", "222z")
    enter(page, "#dora-text", "3p")
    page.select_option("#order", "points")
    enter(page, "#draws", "5")
    page.click("#analyse")
    got = table(page)
    want = expected("23m456p78s11z45m", melds=["222z"], draws=5, visible="3p", order="points",
                    scoring=ma.Scoring(seat_wind="2z", dora="3p"))
    assert got == want and all(row[4] for row in got)
    # The points to expect are drawn by draw beside the chances.
    assert page.is_visible("#points-chart") and page.locator("#points-curves path").count() >= 1
    page.click("#copy")
    text = page.evaluate("window.copiedText")
    assert text.splitlines()[0] == "hand 2345m456p78s11z + melds 222z" and "points" in text


def test_melds_built_from_the_palette(page):
    page.check("input[name=target][value=meld]")
    for tile in ["2m", "3m", "4m"]:
        page.click(f"#palette [data-tile='{tile}']")
    page.check("#closed-kan")
    for _ in range(4):
        page.click("#palette [data-tile='1z']")
    assert page.input_value("#melds-text") == "234m, closed:1111z"


def test_hand_changes_are_counted_by_default_and_the_answer_says_how(page):
    hand = "5679m5678p249s233z"
    assert page.is_checked("#tegawari") and not page.is_checked("#shanten-down") and page.input_value("#extra") == "1"
    page.uncheck("#points")
    enter(page, "#hand-text", hand)
    enter(page, "#draws", "8")

    def analysed(model_text):
        with page.expect_request("**/api/rank*") as asked:
            page.click("#analyse")
        page.wait_for_function("text => document.querySelector('#model')?.textContent === text", arg=model_text)
        body = asked.value.post_data_json
        return {key: body[key] for key in ("tegawari", "shanten_down", "extra")}, table(page)

    sent, counted = analysed("Counting hand changes: kept draws (tegawari), up to 1 tile to spare")
    assert sent == {"tegawari": True, "shanten_down": False, "extra": 1}
    assert counted == expected(hand, draws=8)

    page.uncheck("#tegawari")
    assert page.is_disabled("#extra")  # with no change asked for, its bound means nothing
    sent, straight = analysed("Straight road: only improving draws kept")
    assert sent["tegawari"] is False and straight == expected(hand, draws=8, tegawari=False) and straight != counted

    page.check("#shanten-down")
    enter(page, "#extra", "2")
    sent, down = analysed("Counting hand changes: steps back (shanten down), up to 2 tiles to spare")
    assert sent == {"tegawari": False, "shanten_down": True, "extra": 2}
    assert down == expected(hand, draws=8, tegawari=False, shanten_down=True, extra=2) and down != straight
    page.click("#copy")
    assert page.evaluate("window.copiedText").splitlines()[1].startswith("Counting hand changes: steps back")

    enter(page, "#extra", "5")
    page.click("#analyse")
    page.wait_for_selector("#error:not([hidden])")
    assert page.text_content("#error") == "extra must be 0 to 3, got 5"


def test_a_bad_hand_shows_its_message(page):
    enter(page, "#hand-text", "123m456p789s1122z")
    enter(page, "#visible-text", "1111z")
    page.click("#analyse")
    page.wait_for_selector("#error:not([hidden])")
    assert "1z is held and visible 6 times" in page.text_content("#error")


# Far hands whose rankings run for far longer than the test waits: without hand changes a
# 6-shanten hand (with them it is refused for its size), with them a 5-shanten one.
@pytest.mark.parametrize("hand, tegawari", [("147m25678p69s267z4z", False), ("1247m2568p69s2677z", True)])
def test_cancel_stops_a_far_hand(page, hand, tegawari):
    page.uncheck("#points")
    page.set_checked("#tegawari", tegawari)
    enter(page, "#hand-text", hand)
    enter(page, "#draws", "17")
    page.click("#analyse")
    page.wait_for_selector("#cancel:not([hidden])")
    clicked = time.monotonic()
    page.click("#cancel")
    page.wait_for_selector("#error:not([hidden])")
    assert page.text_content("#error") == "cancelled"
    assert time.monotonic() - clicked < 20  # the ranking itself runs for far longer


def test_the_address_restores_the_question(page, server):
    enter(page, "#hand-text", "123m406p789s1122z3m")
    page.select_option("#seat", "3z")
    page.select_option("#players", "3")
    page.uncheck("#ura")
    page.uncheck("#tegawari")
    page.check("#shanten-down")
    enter(page, "#extra", "3")
    link = page.url
    page.goto(server + "/")
    page.goto(link)
    assert page.input_value("#hand-text") == "1233m406p789s1122z"
    assert page.input_value("#seat") == "3z" and page.input_value("#players") == "3"
    assert not page.is_checked("#ura")
    assert not page.is_checked("#tegawari") and page.is_checked("#shanten-down") and page.input_value("#extra") == "3"
    assert page.locator("#hand .tile").count() == 14


def test_a_screenshot_for_the_docs(page):
    enter(page, "#hand-text", "234m406p55789s246z")
    enter(page, "#dora-text", "4p")
    enter(page, "#draws", "8")
    page.click("#analyse")
    rows = table(page)
    assert rows
    out = os.environ.get("MORVEL_SCREENSHOT")
    if out:
        page.screenshot(path=out, full_page=True)
        assert Path(out).stat().st_size > 0
