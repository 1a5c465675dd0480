// The review view: a played game's log read in the browser (a gzip file sent as base64, as it
// is), its seats named by the server, one streamed call of /api/review, then its turns stepped
// through one at a time: the hand, the discard made and the best, and what the difference cost.
"use strict";

const reviewState = {
  source: null,     // {log: text} or {log_base64: bytes}: the log as the server takes it
  label: "",        // the file's name, or "pasted log"
  answer: null,     // the last review shown
  turns: [],        // its turns in order, each with the index of its round
  at: 0,            // the turn shown
  running: null,    // the AbortController of the review under way
  asked: 0,         // the latest players' call, so that a slower earlier answer is dropped
  errorOf: "",      // what the error shown is about: "log" (its reading) or "review"
};

const pct = (x) => (x === null || x === undefined ? "" : (100 * x).toFixed(1) + "%");
const pts = (x) => (x === null || x === undefined ? "" : x.toFixed(0));

function reviewError(message, of = "review") {
  $("review-error").textContent = message;
  $("review-error").hidden = !message;
  reviewState.errorOf = message ? of : "";
}

// Bytes as base64, a slice at a time: one spread of a whole file overflows the call stack.
function base64Of(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// --- The log and its seats -------------------------------------------------------------------

function seatOptions(players, names) {
  const select = $("review-seat");
  const kept = Number(select.value);
  select.replaceChildren(...Array.from({ length: players }, (_, i) =>
    Object.assign(document.createElement("option"), { value: String(i), textContent: names[i] ? `${i}: ${names[i]}` : `seat ${i}` })));
  select.value = String(kept < players ? kept : 0);
}

async function readPlayers() {
  const asked = ++reviewState.asked;
  const source = reviewState.source;
  if (!source) {
    $("log-info").textContent = "";
    return;
  }
  try {
    const reply = await fetch("/api/review/players", {
      method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(source),
    });
    const answer = await reply.json();
    if (asked !== reviewState.asked) return;
    if (!reply.ok) throw new Error(answer.error);
    // The log reads: its own error goes, a review's stays (a cancel the server, busy with that
    // review, answered this after).
    if (reviewState.errorOf === "log") reviewError("");
    seatOptions(answer.players, answer.names);
    $("log-info").textContent = `${reviewState.label}: ${answer.players} players`
      + (answer.names.some(Boolean) ? ` (${answer.names.join(", ")})` : "");
  } catch (e) {
    if (asked !== reviewState.asked) return;
    $("log-info").textContent = "";
    reviewError(e.message, "log");
  }
}

let typing = null;
function logTyped() {
  const text = $("log-text").value;
  reviewState.source = text.trim() ? { log: text } : null;
  reviewState.label = "pasted log";
  $("log-file").value = "";
  $("log-text").placeholder = $("log-text").dataset.placeholder;
  clearTimeout(typing);
  typing = setTimeout(readPlayers, 250);
}

async function logChosen() {
  const file = $("log-file").files[0];
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  reviewState.label = file.name;
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    // Gzipped: the server unpacks it, so the bytes go as they are.
    reviewState.source = { log_base64: base64Of(bytes) };
    $("log-text").value = "";
    $("log-text").placeholder = `${file.name}: a gzip file of ${bytes.length} bytes, sent as it is`;
  } else {
    const text = new TextDecoder().decode(bytes);
    reviewState.source = { log: text };
    $("log-text").value = text;
  }
  await readPlayers();
}

// --- The review ------------------------------------------------------------------------------

function reviewRequest() {
  const body = { ...reviewState.source, label: reviewState.label, seat: Number($("review-seat").value),
                 by: $("review-by").value };
  if ($("review-draws").value !== "") body.draws = Number($("review-draws").value);
  if ($("review-beam").value !== "") body.beam = Number($("review-beam").value);
  return body;
}

async function runReview() {
  if (reviewState.running) reviewState.running.abort();
  reviewError("");
  // The text as it stands now, though the last keystroke's timer has not fired yet.
  if (!reviewState.source || "log" in reviewState.source) {
    const text = $("log-text").value;
    reviewState.source = text.trim() ? { log: text } : null;
  }
  if (!reviewState.source) return reviewError("paste a game's log or choose its file first", "log");
  const controller = reviewState.running = new AbortController();
  $("review-cancel").hidden = false;
  $("review-progress").hidden = false;
  $("review-progress-bar").value = 0;
  $("review-progress-text").textContent = "reading the log";
  try {
    const answer = await callStreamed("/api/review", reviewRequest(), controller.signal, (done, total) => {
      $("review-progress-bar").max = total;
      $("review-progress-bar").value = done;
      $("review-progress-text").textContent = `${done} of ${total} decisions`;
    });
    showReview(answer);
  } catch (e) {
    reviewError(e.name === "AbortError" ? "cancelled" : e.message);
  } finally {
    if (reviewState.running === controller) {
      reviewState.running = null;
      $("review-cancel").hidden = true;
      $("review-progress").hidden = true;
    }
  }
}

function summaryText(s, points) {
  return `${s.matched}/${s.decisions} discards as the best; win chance lost ${pct(s.win_loss)} in all`
    + (s.largest_win_loss !== undefined ? `, ${pct(s.largest_win_loss)} at most` : "")
    + (points && s.points_loss !== null ? `; ${pts(s.points_loss)} points to expect lost` : "");
}

// A round's largest loss, which its form leaves to the turns.
function largestLoss(round) {
  return Math.max(0, ...round.turns.filter((t) => !t.skipped).map((t) => t.win_loss));
}

function showReview(a) {
  reviewState.answer = a;
  reviewState.turns = a.rounds.flatMap((round, index) => round.turns.map((t) => ({ ...t, roundIndex: index })));
  reviewState.at = 0;
  const points = a.by === "points";
  $("review-result").classList.toggle("hidden-points", !points);
  $("review-summary").textContent = `${a.log}: seat ${a.seat}${a.name ? ` (${a.name})` : ""}, ranked by `
    + `${points ? "expected points" : "win chance"}. The game: ${summaryText(a.summary, points)}.`;
  const tbody = $("review-rounds").querySelector("tbody");
  tbody.replaceChildren(...a.rounds.map((round, index) => {
    const tr = document.createElement("tr");
    tr.dataset.round = String(index);
    const jump = Object.assign(document.createElement("button"), { type: "button", textContent: round.label });
    jump.addEventListener("click", () => showTurn(reviewState.turns.findIndex((t) => t.roundIndex === index)));
    const cells = [[jump], `${round.matched}/${round.decisions}`, pct(round.win_loss), pct(largestLoss(round)),
                   pts(round.points_loss)];
    cells.forEach((content, i) => {
      const td = document.createElement("td");
      if (i) td.className = "num" + (i === 4 ? " review-points" : "");
      if (typeof content === "string") td.textContent = content; else td.append(...content);
      tr.append(td);
    });
    return tr;
  }));
  $("review-result").hidden = false;
  if (!reviewState.turns.length) {
    $("review-turn").hidden = true;
    $("review-where").textContent = "this seat made no discard in the log";
    $("review-round-summary").textContent = "";
    $("review-strip").replaceChildren();
    for (const id of ["review-prev", "review-next"]) $(id).disabled = true;
    return;
  }
  $("review-turn").hidden = false;
  showTurn(0);
}

// The hand's tiles, the copy thrown raised and the best outlined; a red five stands for its
// plain kind only where the hand holds no plain copy.
function handTiles(t) {
  const tiles = parseTiles(t.hand) || [];
  const copy = (tile, not) => {
    if (!tile) return -1;
    const exact = tiles.findIndex((x, i) => x === tile && i !== not);
    return exact >= 0 ? exact : tiles.findIndex((x, i) => kindOf(x) === kindOf(tile) && i !== not);
  };
  const made = copy(t.made, -1);
  const best = t.best && kindOf(t.best) === kindOf(t.made) ? made : copy(t.best, made);
  const out = tiles.map((tile, i) => {
    const el = tileEl(tile);
    if (i === made) el.classList.add("made");
    if (i === best && !t.skipped) el.classList.add("best-tile");
    return el;
  });
  for (const meld of t.melds) {
    out.push(Object.assign(document.createElement("span"), { className: "gap" }));
    for (const tile of parseTiles(meld.replace("closed:", "")) || []) out.push(tileEl(tile, { small: true }));
  }
  return out;
}

function showTurn(index) {
  const turns = reviewState.turns;
  if (index < 0 || index >= turns.length) return;
  reviewState.at = index;
  const t = turns[index];
  const round = reviewState.answer.rounds[t.roundIndex];
  const points = reviewState.answer.by === "points";
  $("review-where").textContent = `${t.round}, turn ${t.turn} · ${index + 1} of ${turns.length}`;
  $("review-prev").disabled = index === 0;
  $("review-next").disabled = index === turns.length - 1;

  const marks = [];
  const badge = (text, cls, title) => Object.assign(document.createElement("span"), { className: `badge ${cls}`, textContent: text, title });
  if (t.skipped) marks.push(badge("forced after riichi", "forced", "the seat declared riichi before this turn"));
  else marks.push(t.matched ? badge("the best", "matched", "the discard made is as good as the best")
                            : badge("missed the best", "missed", "the best discard was another"));
  if (t.danger) {
    marks.push(badge("R", "danger", "another seat has declared riichi"),
               document.createTextNode(" another seat has declared riichi: the danger of dealing in is not counted"));
  }
  if (!t.skipped) marks.push(document.createTextNode(` · looking ${t.draws} draw${t.draws === 1 ? "" : "s"} ahead`));
  $("review-marks").replaceChildren(...marks.flatMap((m, i) => (i && m.nodeType !== Node.TEXT_NODE ? [" ", m] : [m])));
  $("review-hand").replaceChildren(...handTiles(t));

  $("review-compare").hidden = Boolean(t.skipped);
  $("review-forced").hidden = !t.skipped;
  $("review-made").replaceChildren(tileEl(t.made, { small: true }));
  $("review-best").replaceChildren(...(t.best ? [tileEl(t.best, { small: true })] : []));
  $("review-made-row").classList.toggle("missed", !t.matched && !t.skipped);
  $("review-best-row").classList.toggle("best", !t.skipped);
  $("review-win-made").textContent = pct(t.win_made);
  $("review-win-best").textContent = pct(t.win_best);
  $("review-win-loss").textContent = pct(t.win_loss);
  $("review-points-made").textContent = points ? pts(t.points_made) : "";
  $("review-points-best").textContent = points ? pts(t.points_best) : "";
  $("review-points-loss").textContent = points ? pts(t.points_loss) : "";

  $("review-strip").replaceChildren(...turns.map((x, i) => [x, i]).filter(([x]) => x.roundIndex === t.roundIndex)
    .map(([x, i]) => {
      const b = Object.assign(document.createElement("button"), { type: "button", textContent: String(x.turn) + (x.danger ? "R" : "") });
      b.className = [i === index ? "current" : "", x.skipped ? "forced" : x.matched ? "" : "missed"].join(" ").trim();
      b.title = x.skipped ? "forced after riichi" : x.matched ? `${x.made}: the best` : `${x.made}: the best was ${x.best}`;
      b.addEventListener("click", () => showTurn(i));
      return b;
    }));
  $("review-round-summary").textContent = `${round.label}: ${summaryText({ ...round, largest_win_loss: largestLoss(round) }, points)}.`;
  for (const tr of $("review-rounds").querySelectorAll("tbody tr"))
    tr.classList.toggle("current", tr.dataset.round === String(t.roundIndex));
}

// --- Wiring ----------------------------------------------------------------------------------

function bindReview() {
  $("log-text").dataset.placeholder = $("log-text").placeholder;
  $("log-text").addEventListener("input", logTyped);
  $("log-file").addEventListener("change", logChosen);
  $("review-go").addEventListener("click", runReview);
  $("review-cancel").addEventListener("click", () => reviewState.running && reviewState.running.abort());
  $("review-prev").addEventListener("click", () => showTurn(reviewState.at - 1));
  $("review-next").addEventListener("click", () => showTurn(reviewState.at + 1));
  document.addEventListener("keydown", (e) => {
    if ($("view-review").hidden || !reviewState.turns.length || e.altKey || e.ctrlKey || e.metaKey) return;
    // The arrows keep their own meaning in a text box or a list.
    if (e.target.closest && e.target.closest("input, textarea, select")) return;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      showTurn(reviewState.at + (e.key === "ArrowRight" ? 1 : -1));
    }
  });
}

bindReview();
