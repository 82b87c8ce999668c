// The puzzle board: every category with its open puzzles, the team's solved
// puzzles marked, and a line with the team's score and rank.

import { h } from "./dom.js";
import { board, pointsText, ranking } from "./contest.js";

export function puzzleHref(category, points) {
  return `#/puzzle/${encodeURIComponent(category)}/${encodeURIComponent(String(points))}`;
}

function summary(state) {
  const teams = ranking(state);
  const me = teams.find((t) => t.self);
  if (!me) return null;
  return h("p", { class: "summary" },
    h("strong", {}, pointsText(me.total)),
    ` · rank ${me.rank} of ${teams.length}`);
}

function tile(category, puzzle) {
  const label = `${category}, ${pointsText(puzzle.points)}${puzzle.solved ? ", solved" : ""}`;
  return h("li", {},
    h("a", {
      class: puzzle.solved ? "tile solved" : "tile",
      href: puzzleHref(category, puzzle.points),
      "aria-label": label,
      "data-key": `tile:${category}:${puzzle.points}`,
    },
    h("span", { class: "points" }, String(puzzle.points)),
    puzzle.solved ? h("span", { class: "mark", "aria-hidden": "true" }, "✓") : null));
}

export function renderBoard(state) {
  const categories = board(state);
  const body = categories.length === 0
    ? h("p", { class: "empty" }, "No puzzles are open yet. This page refreshes by itself.")
    : h("div", { class: "categories" }, categories.map((cat) =>
      h("section", { class: "category", "aria-label": cat.name },
        h("h2", {}, h("span", { class: "name" }, cat.name),
          cat.complete && cat.puzzles.length > 0 ? h("span", { class: "badge" }, "all open") : null),
        cat.puzzles.length === 0
          ? h("p", { class: "empty" }, "No puzzles in this category.")
          : h("ul", { class: "tiles" }, cat.puzzles.map((p) => tile(cat.name, p))))));
  return h("div", { class: "board" },
    h("h1", { tabindex: "-1" }, "Puzzles"),
    summary(state),
    body);
}
