// Tile faces drawn as SVG by the page itself: a number and a suit mark for m, p and s, a
// letter for the winds and dragons, a red five in red with a dot. Colours come from the page's
// CSS variables, so the faces follow its light and dark modes.
"use strict";

const SUITS = "mpsz";
const HONOURS = ["E", "S", "W", "N", "", "G", "R"];
const HONOUR_NAMES = ["east", "south", "west", "north", "white dragon", "green dragon", "red dragon"];
const SUIT_NAMES = { m: "characters", p: "dots", s: "bamboo" };

// A tile is its kind (0-33) and whether it is a red five.
function tileText(kind, red) {
  if (kind >= 27) return `${kind - 26}z`;
  return `${red ? 0 : (kind % 9) + 1}${SUITS[Math.floor(kind / 9)]}`;
}

function tileName(kind, red) {
  if (kind >= 27) return HONOUR_NAMES[kind - 27];
  return `${red ? "red " : ""}${(kind % 9) + 1} ${SUIT_NAMES[SUITS[Math.floor(kind / 9)]]}`;
}

function suitMark(suit, colour) {
  if (suit === "p") return `<circle cx="15" cy="30" r="4.2" fill="none" stroke="${colour}" stroke-width="2"/>`;
  if (suit === "s") return `<rect x="13.5" y="24.5" width="3" height="11" rx="1.2" fill="${colour}"/>`;
  return `<path d="M10 27h10M15 25v10M11 33h8" stroke="${colour}" stroke-width="1.8" fill="none"/>`;
}

function tileSvg(kind, red) {
  const frame = `<rect x="1" y="1" width="28" height="38" rx="4" fill="var(--tile)" stroke="var(--tile-edge)" stroke-width="1.5"/>`;
  let face;
  if (kind >= 27) {
    const h = kind - 27;
    const colour = h === 5 ? "var(--sou)" : h === 6 ? "var(--man)" : "var(--honour)";
    face = h === 4
      ? `<rect x="7" y="8" width="16" height="24" rx="2" fill="none" stroke="var(--pin)" stroke-width="2"/>`
      : `<text x="15" y="28" text-anchor="middle" font-size="20" font-weight="700" fill="${colour}">${HONOURS[h]}</text>`;
  } else {
    const suit = SUITS[Math.floor(kind / 9)];
    const colour = red ? "var(--red)" : suit === "m" ? "var(--man)" : suit === "p" ? "var(--pin)" : "var(--sou)";
    face = `<text x="15" y="21" text-anchor="middle" font-size="17" font-weight="700" fill="${colour}">${(kind % 9) + 1}</text>`
      + suitMark(suit, colour)
      + (red ? `<circle cx="24" cy="7" r="2.6" fill="var(--red)"/>` : "");
  }
  return `<svg viewBox="0 0 30 40" aria-hidden="true">${frame}${face}</svg>`;
}

// A tile element: a button where it can be clicked, else a span.
function tileElement(kind, red, options = {}) {
  const el = document.createElement(options.onclick ? "button" : "span");
  el.className = "tile" + (options.small ? " small" : "");
  el.innerHTML = tileSvg(kind, red);
  el.title = tileName(kind, red);
  el.dataset.tile = tileText(kind, red);
  el.setAttribute("aria-label", tileName(kind, red));
  if (options.onclick) {
    el.type = "button";
    el.addEventListener("click", options.onclick);
  }
  return el;
}
