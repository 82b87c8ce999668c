// The puzzle board: every category with its open puzzles, the team's solved
// puzzles marked, how many teams solved each and who did first, a marker
// where solving may open more puzzles, and a line with the team's score and
// rank (and division); above them, the notice of a revoked team and when the
// next puzzles are released.

import { h } from "./dom.js";
import { awardKey, board, displayNames, pointsText, ranking, worth } from "./contest.js";
import { nameTag } from "./names.js";
import { pendingKeys } from "./session.js";
import { REVOKED, ownDivision, releaseNote, revoked } from "./rules.js";
import { currentSchedule } from "./schedule.js";

export function puzzleHref(category, points) {
  return `#/puzzle/${encodeURIComponent(category)}/${encodeURIComponent(String(points))}`;
}

function summary(state) {
  const teams = ranking(state);
  const me = teams.find((t) => t.self);
  if (!me) return null;
  const division = ownDivision(state);
  return h("p", { class: "summary" },
    h("strong", {}, pointsText(me.total)),
    ` · rank ${me.rank} of ${teams.length}`,
    division === null ? null : ` · division ${division}`);
}

function solvesText(n) {
  return n === 0 ? "no solves yet" : `${n} ${n === 1 ? "solve" : "solves"}`;
}

// pending: the team's answer was accepted while the contest is suspended
// and is scored once it resumes. What the tile shows reads, word for word,
// as a stretch of its label (so that speech input can name it). now: what
// the puzzle is worth under dynamic scoring, shown where it differs from its
// point value (which still names the puzzle).
function tile(category, puzzle, labels, pending, now) {
  const first = puzzle.firstKey === null ? null : labels.get(puzzle.firstKey);
  const worthNow = now === puzzle.points ? null : `worth ${now} now`;
  const label = [
    `${category}, ${pointsText(puzzle.points)}`,
    worthNow,
    puzzle.solved ? "solved" : null,
    pending ? "accepted, pending" : null,
    solvesText(puzzle.solves),
    first ? `first by ${first.full}` : null,
  ].filter(Boolean).join(", ");
  const unit = puzzle.points === 1 ? "point" : "points";
  return h("li", {},
    h("a", {
      class: puzzle.solved ? "tile solved" : pending ? "tile pending" : "tile",
      href: puzzleHref(category, puzzle.points),
      "aria-label": label,
      title: pending ? "Your answer was accepted while the contest is suspended; it is scored when the contest resumes." : null,
      "data-key": `tile:${category}:${puzzle.points}`,
    },
    h("span", { class: "points" }, String(puzzle.points),
      h("span", { class: "unit" }, " ", unit),
      puzzle.solved ? h("span", { class: "mark", "aria-hidden": "true" }, "✓") : null),
    worthNow ? [" ", h("span", { class: "worth", "aria-hidden": "true" }, worthNow)] : null,
    // The spaces keep the lines' words apart in the tile's text; the layout
    // (a flex column) ignores them.
    pending ? [" ", h("span", { class: "pending-note", "aria-hidden": "true" }, "accepted, pending")] : null,
    " ",
    h("span", { class: "solves", "aria-hidden": "true" },
      puzzle.solved ? `solved · ${solvesText(puzzle.solves)}` : solvesText(puzzle.solves)),
    first ? [" ", h("span", { class: "first", "aria-hidden": "true" }, "first by ",
      nameTag(labels, puzzle.firstKey))] : null));
}

// Where the end marker is absent, solving the highest open puzzle opens the next.
function moreToCome() {
  return h("li", { class: "more", title: "Solving the highest open puzzle of this category opens the next one for every team." },
    "more to come");
}

export function renderBoard(state) {
  const categories = board(state);
  const labels = displayNames(state);
  const pending = pendingKeys();
  const body = categories.length === 0
    ? h("p", { class: "empty" }, "No puzzles are open yet. This page refreshes by itself.")
    : h("div", { class: "categories" }, categories.map((cat) =>
      h("section", { class: "category", "aria-label": cat.name },
        h("h2", {}, h("span", { class: "name" }, cat.name)),
        cat.puzzles.length === 0 && cat.complete
          ? h("p", { class: "empty" }, "No puzzles in this category.")
          : h("ul", { class: "tiles" }, cat.puzzles.map((p) =>
            tile(cat.name, p, labels, !p.solved && pending.has(awardKey(cat.name, p.points)),
              worth(state, cat.name, p.points))),
            cat.complete ? null : moreToCome()))));
  const schedule = currentSchedule();
  const next = schedule ? releaseNote(schedule, schedule.Now) : null;
  return h("div", { class: "board" },
    h("h1", { tabindex: "-1" }, "Puzzles"),
    revoked(state) ? h("p", { class: "notice revoked-notice", role: "status" }, REVOKED) : null,
    summary(state),
    next === null ? null : h("p", { class: "release-note" }, next),
    body);
}
