// The scoreboard: teams ranked by total points, and a chart of the leaders'
// scores over time.

import { h } from "./dom.js";
import { displayNames, ranking, scoreHistory } from "./contest.js";
import { scoreChart } from "./chart.js";
import { nameTag } from "./names.js";

const CHARTED = 8;

function lastScore(team) {
  if (!Number.isFinite(team.reachedAt)) return "—";
  return new Date(team.reachedAt * 1000).toLocaleString([], {
    month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit",
  });
}

// What the legend says of the teams that have awards but are not charted.
function notCharted(count) {
  if (count <= 0) return null;
  return `${count} more ${count === 1 ? "team" : "teams"} with awards, not drawn: see the table below`;
}

export function renderScoreboard(state, now, width) {
  const teams = ranking(state);
  const labels = displayNames(state);
  const scored = teams.filter((t) => Number.isFinite(t.firstIndex));
  const leaders = scored.slice(0, CHARTED);
  const history = scoreHistory(state, leaders.map((t) => t.key));
  const chart = scoreChart(
    leaders.map((t) => ({ key: t.key, steps: history.get(t.key) })),
    now, { width, labels, rest: notCharted(scored.length - leaders.length) });

  const table = teams.length === 0
    ? h("p", { class: "empty" }, "No team has scored yet.")
    : h("table", { class: "scores" },
      h("thead", {}, h("tr", {},
        h("th", { scope: "col", class: "rank" }, "Rank"),
        h("th", { scope: "col" }, "Team"),
        h("th", { scope: "col", class: "num" }, "Points"),
        h("th", { scope: "col", class: "when" }, "Last score"))),
      h("tbody", {}, teams.map((t) => h("tr", { class: t.self ? "self" : null },
        h("td", { class: "rank" }, String(t.rank)),
        h("td", { class: "team" }, nameTag(labels, t.key), t.self ? h("span", { class: "you" }, "you") : null),
        h("td", { class: "num" }, String(t.total)),
        h("td", { class: "when" }, lastScore(t))))));

  return h("div", { class: "scoreboard" },
    h("h1", { tabindex: "-1" }, "Scoreboard",
      h("span", { class: "frozen-badge", title: "The scoreboard is frozen" }, "frozen")),
    chart,
    table);
}
