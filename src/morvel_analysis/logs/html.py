"""A review as one self-contained HTML file: the web page's tile faces and colours, the turns of
each round as rows (the hand, the discard made and the best, the losses), no file beside it."""

from __future__ import annotations

import html
import json
from importlib import resources
from typing import Any

__all__ = ["review_html"]

_RENDER = """
"use strict";
const data = JSON.parse(document.getElementById("review").textContent);
function kindsOf(text) {
  const out = []; let digits = [];
  for (const ch of text) {
    if (ch >= "0" && ch <= "9") { digits.push(ch); continue; }
    const base = { m: 0, p: 9, s: 18, z: 27 }[ch];
    for (const d of digits) out.push([base + (d === "0" ? 4 : Number(d) - 1), d === "0"]);
    digits = [];
  }
  return out;
}
function tiles(text, small) {
  const span = document.createElement("span");
  span.className = "tiles-inline";
  for (const [kind, red] of kindsOf(text.replace("closed:", ""))) span.append(tileElement(kind, red, { small }));
  return span;
}
function pct(x) { return x === null || x === undefined ? "" : (100 * x).toFixed(1) + "%"; }
function pts(x) { return x === null || x === undefined ? "" : x.toFixed(0); }
const root = document.getElementById("rounds");
for (const game of data.games) {
  const h = document.createElement("h2");
  h.textContent = `${game.log}: seat ${game.seat}${game.name ? " (" + game.name + ")" : ""}, by ${game.by}`;
  root.append(h);
  for (const round of game.rounds) {
    const h3 = document.createElement("h3");
    h3.textContent = `${round.label}: ${round.matched}/${round.decisions} as the best, ` +
      `win chance lost ${pct(round.win_loss)}` + (round.points_loss !== null ? `, ${pts(round.points_loss)} points` : "");
    root.append(h3);
    const table = document.createElement("table");
    table.innerHTML = "<thead><tr><th>turn</th><th>hand</th><th>made</th><th>best</th><th>win</th>" +
      "<th>best</th><th>loss</th>" + (game.by === "points" ? "<th>points</th><th>best</th><th>loss</th>" : "") +
      "</tr></thead>";
    const body = document.createElement("tbody");
    for (const t of round.turns) {
      const tr = document.createElement("tr");
      if (!t.matched && !t.skipped) tr.className = "missed";
      const cells = [String(t.turn) + (t.danger ? " R" : ""), null, null, null];
      cells.forEach((text, i) => {
        const td = document.createElement("td");
        if (i === 0) td.textContent = text;
        if (i === 1) { td.append(tiles(t.hand, true)); for (const m of t.melds) { td.append(" "); td.append(tiles(m, true)); } }
        if (i === 2) td.append(tiles(t.made, false));
        if (i === 3 && t.best) td.append(tiles(t.best, false));
        tr.append(td);
      });
      const numbers = t.skipped ? ["after riichi", "", ""] : [pct(t.win_made), pct(t.win_best), pct(t.win_loss)];
      if (game.by === "points") numbers.push(...(t.skipped ? ["", "", ""] : [pts(t.points_made), pts(t.points_best), pts(t.points_loss)]));
      for (const n of numbers) { const td = document.createElement("td"); td.textContent = n; tr.append(td); }
      body.append(tr);
    }
    table.append(body);
    root.append(table);
  }
}
"""

_EXTRA_STYLE = """
.tiles-inline { display: inline-flex; gap: 2px; vertical-align: middle; }
table { border-collapse: collapse; margin: .3rem 0 1rem; }
th, td { padding: .15rem .5rem; border-bottom: 1px solid var(--line); text-align: right; }
td:nth-child(2), th:nth-child(2) { text-align: left; }
tr.missed { background: var(--best); }
"""


def review_html(games: list[dict[str, Any]]) -> str:
    """The page of reviews given as their JSON forms: each `{log, seat, name, by, rounds: [{label,
    decisions, matched, win_loss, points_loss, turns: [records]}]}`."""
    static = resources.files("morvel_analysis.web") / "static"
    style = (static / "style.css").read_text(encoding="utf-8")
    tiles = (static / "tiles.js").read_text(encoding="utf-8")
    # Names and paths come from outside: inside a script element "</" would end it early.
    payload = json.dumps({"games": games}).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    title = html.escape(", ".join(g["log"] for g in games))
    return (f"<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Review: {title}</title>\n"
            f"<style>{style}{_EXTRA_STYLE}</style></head>\n<body><h1>Game review</h1>\n"
            "<p class=\"lead\">Each discard made against the best by the single-player outlook; R marks a turn "
            "where another seat had declared riichi (no danger of dealing in is counted); a shaded row missed "
            "the best.</p>\n<div id=\"rounds\"></div>\n"
            f"<script type=\"application/json\" id=\"review\">{payload}</script>\n"
            f"<script>{tiles}\n{_RENDER}</script></body></html>\n")
