// The page: the question in the address, the palette and text boxes kept in step, one call of
// the JSON API per question (streamed, for its progress), and the answer as a table and curves.
"use strict";

const $ = (id) => document.getElementById(id);
const state = {
  hand: [], melds: "", dora: [], visible: [], seat: "2z", round: "1z", draws: 12, players: 4, beam: "",
  points: true, order: "win", riichi: true, ura: true, red: 1, seed: 1,
  tegawari: true, shanten_down: false, extra: 1,
};
// The check boxes, by their key in the state and the address; a key's field is its id, with
// hyphens for underscores.
const FLAGS = ["points", "riichi", "ura", "tegawari", "shanten_down"];
const field = (key) => $(key.replace(/_/g, "-"));
let building = [];     // the tiles of the meld being built from the palette
let answer = null;     // the last answer shown
let running = null;    // the AbortController of the call under way
let picked = new Set(); // discards whose curves are drawn
let sortKey = null;
let view = "analyse";  // the view shown: "analyse" or "review"

// --- Tiles in the notation -------------------------------------------------------------------

function kindOf(text) {
  const digit = Number(text[0]), suit = "mpsz".indexOf(text[1]);
  return suit === 3 ? 26 + digit : suit * 9 + (digit === 0 ? 4 : digit - 1);
}

// The tiles of a text in the notation, each as "1m" ("0m" a red five); null if it is not one.
function parseTiles(text) {
  const out = [];
  let digits = [];
  for (const c of text.replace(/\s+/g, "")) {
    if (/[0-9]/.test(c)) digits.push(c);
    else if ("mpsz".includes(c)) {
      if (!digits.length) return null;
      for (const d of digits) {
        if (c === "z" && (d === "0" || d === "8" || d === "9")) return null;
        out.push(d + c);
      }
      digits = [];
    } else return null;
  }
  return digits.length ? null : out;
}

function sortTiles(tiles) {
  return [...tiles].sort((a, b) => kindOf(a) - kindOf(b) || (a[0] === "0" ? -1 : b[0] === "0" ? 1 : 0));
}

function formatTiles(tiles) {
  let text = "", suit = "";
  for (const t of sortTiles(tiles)) {
    if (suit && t[1] !== suit) text += suit;
    text += t[0];
    suit = t[1];
  }
  return text + suit;
}

function tileEl(text, options) {
  return tileElement(kindOf(text), text[0] === "0", options);
}

// --- The question in the address -------------------------------------------------------------

function toAddress() {
  const p = new URLSearchParams();
  p.set("hand", formatTiles(state.hand));
  for (const key of ["melds", "seat", "round", "draws", "players", "beam", "order", "red", "seed", "extra"])
    if (String(state[key]) !== "") p.set(key, state[key]);
  p.set("dora", formatTiles(state.dora));
  p.set("visible", formatTiles(state.visible));
  for (const key of FLAGS) p.set(key, state[key] ? "1" : "0");
  if (view !== "analyse") p.set("view", view);
  history.replaceState(null, "", "#" + p.toString());
}

function fromAddress() {
  const p = new URLSearchParams(location.hash.slice(1));
  for (const key of ["hand", "dora", "visible"]) if (p.has(key)) state[key] = parseTiles(p.get(key)) || [];
  for (const key of ["melds", "seat", "round", "beam", "order"]) if (p.has(key)) state[key] = p.get(key);
  for (const key of ["draws", "players", "red", "seed", "extra"]) if (p.has(key)) state[key] = Number(p.get(key));
  for (const key of FLAGS) if (p.has(key)) state[key] = p.get(key) === "1";
  view = p.get("view") === "review" ? "review" : "analyse";
}

// --- The views -------------------------------------------------------------------------------

const TITLES = { analyse: "Which tile to discard", review: "Review a game" };

function showView(name) {
  view = name;
  for (const el of document.querySelectorAll("[data-view]")) {
    if (el.getAttribute("role") === "tab") el.setAttribute("aria-selected", String(el.dataset.view === name));
    else el.hidden = el.dataset.view !== name;
  }
  $("title").textContent = TITLES[name];
  document.title = `morvel: ${TITLES[name].toLowerCase()}`;
  toAddress();
}

// --- Input -----------------------------------------------------------------------------------

function showInput() {
  $("hand-text").value = formatTiles(state.hand);
  $("dora-text").value = formatTiles(state.dora);
  $("visible-text").value = formatTiles(state.visible);
  $("melds-text").value = state.melds;
  for (const key of ["seat", "round", "draws", "players", "beam", "order", "red", "seed", "extra"]) $(key).value = state[key];
  for (const key of FLAGS) field(key).checked = state[key];
  // The extra steps bound the changes; with none asked for there is nothing to bound.
  $("extra").disabled = !state.tegawari && !state.shanten_down;
  const hand = $("hand");
  hand.replaceChildren(...sortTiles(state.hand).map((t) => tileEl(t, { onclick: () => removeTile(t) })));
  const melds = state.melds.split(",").filter((m) => m.trim()).length;
  $("hand-count").textContent = `${state.hand.length} tiles` + (melds ? ` + ${melds} melds` : "");
  $("meld-building").textContent = building.length ? `building a meld: ${formatTiles(building)}` : "";
  document.body.classList.toggle("hidden-points", !state.points);
  toAddress();
}

function removeTile(t) {
  state.hand.splice(state.hand.indexOf(t), 1);
  showInput();
}

function copiesUsed(kind) {
  return [...state.hand, ...state.dora, ...state.visible, ...building].filter((t) => kindOf(t) === kind).length;
}

function addTile(t) {
  const target = document.querySelector("input[name=target]:checked").value;
  if (copiesUsed(kindOf(t)) >= 4) return showError(`all four ${tileName(kindOf(t), false)} tiles are in use`);
  hideError();
  if (target === "hand") {
    if (state.hand.length >= 14) return showError("a hand has at most 14 tiles");
    state.hand.push(t);
  } else if (target === "dora") {
    if (state.dora.length >= 5) return showError("at most five dora indicators");
    state.dora.push(t);
  } else if (target === "visible") {
    state.visible.push(t);
  } else {
    building.push(t);
    const kinds = building.map(kindOf).sort((a, b) => a - b);
    const same = kinds.every((k) => k === kinds[0]);
    const run = kinds.length === 3 && kinds[0] < 27 && kinds[1] === kinds[0] + 1 && kinds[2] === kinds[0] + 2
      && Math.floor(kinds[0] / 9) === Math.floor(kinds[2] / 9);
    if ((kinds.length === 3 && run) || (kinds.length === 4 && same)) {
      const closed = kinds.length === 4 && $("closed-kan").checked ? "closed:" : "";
      state.melds = [...state.melds.split(",").map((m) => m.trim()).filter(Boolean), closed + formatTiles(building)].join(", ");
      building = [];
    } else if (!(same && kinds.length < 4) && !(kinds.length === 2 && kinds[1] - kinds[0] <= 2 && kinds[0] < 27)) {
      building = [];
      showError("that is no meld: a run like 234m, or three or four of a kind");
    }
  }
  showInput();
}

function palette() {
  const out = [];
  for (const suit of "mps") {
    for (let d = 1; d <= 9; d++) {
      out.push(tileEl(`${d}${suit}`, { onclick: () => addTile(`${d}${suit}`) }));
      if (d === 5) out.push(tileEl(`0${suit}`, { onclick: () => addTile(`0${suit}`) }));
    }
    out.push(Object.assign(document.createElement("span"), { className: "gap" }));
  }
  for (let d = 1; d <= 7; d++) out.push(tileEl(`${d}z`, { onclick: () => addTile(`${d}z`) }));
  $("palette").replaceChildren(...out);
}

function readTextBox(id, key) {
  const tiles = parseTiles($(id).value);
  if (tiles === null) return showError(`'${$(id).value}' is not in the notation (digits then m, p, s or z; 0 a red five)`);
  hideError();
  state[key] = tiles;
  showInput();
}

// A seeded deal from a shuffled wall, so that a seed names a hand.
function randomHand() {
  let seed = Number($("seed").value) >>> 0;
  const next = () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const wall = [];
  for (let kind = 0; kind < 34; kind++) {
    if (state.players === 3 && kind >= 1 && kind <= 7) continue;
    for (let c = 0; c < 4; c++) {
      const red = kind < 27 && kind % 9 === 4 && c < state.red;
      wall.push(kind >= 27 ? `${kind - 26}z` : `${red ? 0 : (kind % 9) + 1}${"mps"[Math.floor(kind / 9)]}`);
    }
  }
  for (let i = wall.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1));
    [wall[i], wall[j]] = [wall[j], wall[i]];
  }
  Object.assign(state, { hand: wall.slice(0, 14), dora: [wall[14]], visible: [], melds: "" });
  state.seed = Number($("seed").value) + 1;
  showInput();
}

// --- The call --------------------------------------------------------------------------------

function request() {
  const melds = state.melds.split(",").map((m) => m.trim()).filter(Boolean);
  const body = { hand: formatTiles(state.hand), melds, draws: Number(state.draws), players: Number(state.players),
                 visible: formatTiles(state.visible), tegawari: state.tegawari, shanten_down: state.shanten_down };
  // An empty box leaves the server's own bound, not 0, which would count no changes.
  if (String(state.extra) !== "") body.extra = Number(state.extra);
  if (state.beam !== "" && state.beam !== null) body.beam = Number(state.beam);
  if (state.points) {
    body.scoring = { seat: state.seat, round: state.round, dora: formatTiles(state.dora), riichi: state.riichi,
                     ura: state.ura, red_fives: Number(state.red) };
    body.order = state.order;
  } else {
    body.visible = formatTiles([...state.visible, ...state.dora]);
  }
  return body;
}

// One call of the API with its progress streamed: each progress line goes to
// `onProgress(done, total)`, the answer is returned, a refusal or an error line is thrown with
// the server's message (an error line's marked `streamed`).
async function callStreamed(path, body, signal, onProgress) {
  const reply = await fetch(`${path}?progress=1`, {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body), signal,
  });
  if (!reply.ok) {
    let message = `the server answered ${reply.status}`;
    try { message = (await reply.json()).error || message; } catch (e) { /* not JSON: the status says it */ }
    throw new Error(message);
  }
  const reader = reply.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    text += decoder.decode(value, { stream: true });
    let cut;
    while ((cut = text.indexOf("\n")) >= 0) {
      const line = JSON.parse(text.slice(0, cut));
      text = text.slice(cut + 1);
      if (line.progress) onProgress(line.progress[0], line.progress[1]);
      else if (line.error) throw Object.assign(new Error(line.error), { streamed: true });
      else if (line.answer) return line.answer;
    }
  }
  throw new Error("the server closed the connection without an answer");
}

async function analyse() {
  if (running) running.abort();
  hideError();
  const body = request();
  const melds = body.melds.length;
  const drawn = state.hand.length === 14 - 3 * melds;
  if (!drawn && state.hand.length !== 13 - 3 * melds)
    return showError(`with ${melds} melds a hand has ${13 - 3 * melds} or ${14 - 3 * melds} tiles, this one has ${state.hand.length}`);
  const controller = running = new AbortController();
  const started = performance.now();
  $("cancel").hidden = false;
  $("progress").hidden = false;
  $("progress-bar").value = 0;
  $("progress-text").textContent = "working";
  try {
    const a = await callStreamed(`/api/${drawn ? "rank" : "outlook"}`, body, controller.signal, (done, total) => {
      $("progress-bar").max = total;
      $("progress-bar").value = done;
      $("progress-text").textContent = `${done} of ${total} steps`;
    });
    show(a, drawn, body, performance.now() - started);
  } catch (e) {
    if (e.name === "AbortError") showError("cancelled");
    else showError(e.message + (e.streamed && /hand changes/.test(e.message) ? "; or untick the hand changes" : ""));
  } finally {
    if (running === controller) {
      running = null;
      $("cancel").hidden = true;
      $("progress").hidden = true;
    }
  }
}

// --- The answer ------------------------------------------------------------------------------

const percent = (x) => (100 * x).toFixed(1) + "%";
const last = (curve) => (curve ? curve[curve.length - 1] : null);

function rowsOf(a, drawn) {
  return drawn ? a.discards : [{ tile: null, ...a }];
}

function show(a, drawn, body, ms) {
  answer = { ...a, drawn, body, ms };
  picked = new Set(rowsOf(a, drawn).slice(0, 3).map((r) => r.tile));
  sortKey = null;
  render();
}

function describe(a) {
  const b = a.body, parts = [];
  const f = a.forms || {};
  parts.push(`shanten ${a.shanten}` + (f.seven_pairs === null || f.seven_pairs === undefined ? ""
    : ` (sets ${f.regular}, seven pairs ${f.seven_pairs}, thirteen orphans ${f.thirteen_orphans})`),
             `${b.draws} draws`, `${b.players} players`);
  if (b.beam) parts.push(`beam ${b.beam}`);
  if (b.scoring) {
    parts.push(`seat ${b.scoring.seat}`, `round ${b.scoring.round}`, `ranked by ${b.order === "points" ? "expected points" : "win chance"}`,
               b.scoring.riichi ? "riichi" : "no riichi", b.scoring.ura ? "ura" : "no ura", `${b.scoring.red_fives} red fives a suit`);
  } else parts.push("not scored");
  parts.push(`${a.ms.toFixed(0)} ms`);
  return parts.join(" · ");
}

// The hand changes the answer counted, as the server says it counted them.
function describeModel(m) {
  if (!m) return "";
  const kinds = [];
  if (m.tegawari) kinds.push("kept draws (tegawari)");
  if (m.shanten_down) kinds.push("steps back (shanten down)");
  if (m.note) return `Straight road: only improving draws kept (${m.note})`;
  if (!kinds.length) return "Straight road: only improving draws kept";
  if (m.extra === 0) return `Counting hand changes: ${kinds.join(" and ")}, no tile to spare`;
  return `Counting hand changes: ${kinds.join(" and ")}, up to ${m.extra} tile${m.extra === 1 ? "" : "s"} to spare`;
}

function render() {
  const a = answer;
  const q = $("question");
  q.replaceChildren();
  const line = (label, tiles) => {
    const div = document.createElement("div");
    div.append(label + " ");
    const span = Object.assign(document.createElement("span"), { className: "tiles" });
    span.append(...tiles.map((t) => tileEl(t, { small: true })));
    div.append(span);
    q.append(div);
  };
  line("hand", parseTiles(a.body.hand) || []);
  if (a.body.melds.length) q.append(Object.assign(document.createElement("div"), { textContent: "melds " + a.body.melds.join(", ") }));
  if (a.body.scoring && a.body.scoring.dora) line("dora indicators", parseTiles(a.body.scoring.dora) || []);
  if (a.body.visible) line("seen", parseTiles(a.body.visible) || []);
  q.append(Object.assign(document.createElement("div"), { textContent: describeModel(a.model), id: "model" }));
  q.append(Object.assign(document.createElement("div"), { textContent: describe(a), className: "muted" }));

  let rows = rowsOf(a, a.drawn);
  if (!rows.length) showError(a.shanten < 0 ? "the hand is complete: no discard keeps its shanten" : "no discard keeps the shanten");
  const best = rows[0];
  if (sortKey) {
    const value = (r) => sortKey === "tile" ? (r.tile ? kindOf(r.tile) : 0) : sortKey === "improving" ? r.improving.length
      : Array.isArray(r[sortKey]) ? last(r[sortKey]) : r[sortKey];
    rows = [...rows].sort((x, y) => (sortKey === "tile" || sortKey === "shanten" ? value(x) - value(y) : value(y) - value(x)));
  }
  const tbody = $("table").querySelector("tbody");
  tbody.replaceChildren(...rows.map((r) => {
    const tr = document.createElement("tr");
    if (r === best && a.drawn) tr.className = "best";
    const cell = (content, cls) => {
      const td = document.createElement("td");
      if (cls) td.className = cls;
      if (typeof content === "string") td.textContent = content; else td.append(...content);
      tr.append(td);
      return td;
    };
    cell(r.tile ? [tileEl(r.tile, { small: true })] : "as it stands").dataset.tile = r.tile || "";
    cell(String(r.shanten), "num");
    cell(r.improving.flatMap((d) => {
      const el = tileEl(d.tile, { small: true });
      el.title += ` (${d.left} left)`;
      return [el, Object.assign(document.createElement("span"), { className: "left", textContent: `${d.left}` })];
    }));
    cell(String(r.tiles_left), "num");
    cell(percent(last(r.ready)), "num");
    cell(percent(last(r.win)), "num");
    cell(r.expected_points ? last(r.expected_points).toFixed(0) : "", "num points");
    const box = Object.assign(document.createElement("input"), { type: "checkbox", checked: picked.has(r.tile) });
    box.addEventListener("change", () => { box.checked ? picked.add(r.tile) : picked.delete(r.tile); chart(); });
    cell([box]);
    return tr;
  }));
  for (const th of $("table").querySelectorAll("th[data-key]")) th.classList.toggle("sorted", th.dataset.key === sortKey);
  $("table").hidden = false;
  chart();
}

const COLOURS = ["#1b6e5a", "#a3211f", "#1f4fa3", "#b8860b", "#6a3d9a", "#555"];

// One chart of curves by draw: `lines(r)` gives each row's [curve, dashed] pairs, `top` the
// value at the top of the axis and `label` how a value is written.
function plot(svg, rows, draws, lines, top, label) {
  const w = 640, h = 260, left = 48, bottom = 230, high = 10, right = 630;
  const x = (i) => left + (right - left) * (draws ? i / draws : 0);
  const y = (v) => bottom - (bottom - high) * (top ? v / top : 0);
  let out = `<line class="axis" x1="${left}" y1="${bottom}" x2="${right}" y2="${bottom}"/>`
    + `<line class="axis" x1="${left}" y1="${high}" x2="${left}" y2="${bottom}"/>`;
  for (const f of [0, 0.25, 0.5, 0.75, 1]) out += `<text x="${left - 4}" y="${y(f * top) + 4}" text-anchor="end">${label(f * top)}</text>`;
  for (let i = 0; i <= draws; i += Math.max(1, Math.ceil(draws / 12))) out += `<text x="${x(i)}" y="${bottom + 16}" text-anchor="middle">${i}</text>`;
  rows.forEach((r, n) => {
    const colour = COLOURS[n % COLOURS.length];
    const path = (curve) => curve.map((v, i) => `${i ? "L" : "M"}${x(i).toFixed(1)},${y(v).toFixed(1)}`).join("");
    for (const [curve, dashed] of lines(r))
      out += `<path d="${path(curve)}" fill="none" stroke="${colour}" stroke-width="${dashed ? 1.2 : 2}"`
        + (dashed ? ` stroke-dasharray="4 3"` : "") + `/>`;
  });
  svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
  svg.innerHTML = out;
}

function chart() {
  const a = answer;
  const rows = rowsOf(a, a.drawn).filter((r) => picked.has(r.tile));
  $("chart").hidden = rows.length === 0;
  plot($("curves"), rows, a.body.draws, (r) => [[r.win, false], [r.ready, true]], 1, (v) => `${v * 100}%`);
  const priced = rows.filter((r) => r.expected_points);
  $("points-chart").hidden = priced.length === 0;
  if (priced.length) {
    const most = Math.max(1, ...priced.map((r) => last(r.expected_points)));
    plot($("points-curves"), priced, a.body.draws, (r) => [[r.expected_points, false]], most, (v) => v.toFixed(0));
  }
  $("legend").innerHTML = rows.map((r, n) => `<span style="color:${COLOURS[n % COLOURS.length]}">&#9632;</span> ${r.tile || "as it stands"}`)
    .join(" &nbsp; ") + " &nbsp; (win solid, ready dashed, by draw; below, the points to expect)";
}

function asText() {
  if (!answer) return "";
  const a = answer, lines = [`hand ${a.body.hand}` + (a.body.melds.length ? ` + melds ${a.body.melds.join(" ")}` : ""),
                             describeModel(a.model), describe(a)];
  lines.push(["discard", "shanten", "tiles in", "left", "ready", "win", ...(a.body.scoring ? ["points"] : [])].join("\t"));
  for (const r of rowsOf(a, a.drawn))
    lines.push([r.tile || "-", r.shanten, r.improving.map((d) => d.tile).join(" "), r.tiles_left, percent(last(r.ready)),
                percent(last(r.win)), ...(a.body.scoring ? [last(r.expected_points).toFixed(0)] : [])].join("\t"));
  return lines.join("\n") + "\n";
}

function showError(message) {
  $("error").textContent = message;
  $("error").hidden = false;
}
function hideError() { $("error").hidden = true; }

// --- Wiring ----------------------------------------------------------------------------------

function bind() {
  $("hand-text").addEventListener("change", () => readTextBox("hand-text", "hand"));
  $("dora-text").addEventListener("change", () => readTextBox("dora-text", "dora"));
  $("visible-text").addEventListener("change", () => readTextBox("visible-text", "visible"));
  $("melds-text").addEventListener("change", () => { state.melds = $("melds-text").value; showInput(); });
  for (const key of ["seat", "round", "draws", "players", "beam", "order", "red", "seed", "extra"])
    $(key).addEventListener("change", () => { state[key] = $(key).value; showInput(); });
  for (const key of FLAGS)
    field(key).addEventListener("change", () => { state[key] = field(key).checked; showInput(); });
  $("analyse").addEventListener("click", analyse);
  $("cancel").addEventListener("click", () => running && running.abort());
  $("random").addEventListener("click", randomHand);
  $("clear").addEventListener("click", () => { Object.assign(state, { hand: [], dora: [], visible: [], melds: "" }); building = []; showInput(); });
  $("copy").addEventListener("click", async () => {
    window.copiedText = asText();
    try { await navigator.clipboard.writeText(window.copiedText); } catch (e) { /* the text stays in window.copiedText */ }
  });
  for (const th of $("table").querySelectorAll("th[data-key]"))
    th.addEventListener("click", () => { sortKey = th.dataset.key; render(); });
  for (const tab of document.querySelectorAll("[role=tab]"))
    tab.addEventListener("click", () => showView(tab.dataset.view));
}

palette();
fromAddress();
// A link to this page with another question (followed, or pasted into the address bar) loads no
// page anew: only the address's fragment changes.
window.addEventListener("hashchange", () => { fromAddress(); showInput(); showView(view); });
bind();
showInput();
showView(view);
window.morvel = { state, asText, analyse };
