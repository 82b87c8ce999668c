// The scoreboard: teams ranked by total points, and a chart of the leaders'
// scores over time.

import { h } from "./dom.js";
import { ranking, scoreHistory } from "./contest.js";
import { scoreChart } from "./chart.js";

const CHARTED = 8;

function displayName(team) {
  return team.name === ""
    ? h("span", { class: "unnamed" }, "(no name)")
    : h("span", { class: "team-name" }, team.name);
}

function lastScore(team) {
  if (!Number.isFinite(team.reachedAt)) return "—";
  return new Date(team.reachedAt * 1000).toLocaleString([], {
    month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit",
  });
}

export function renderScoreboard(state, now) {
  const teams = ranking(state);
  const scored = teams.filter((t) => Number.isFinite(t.firstIndex));
  const leaders = scored.slice(0, CHARTED);
  const history = scoreHistory(state, leaders.map((t) => t.key));
  const chart = scoreChart(
    leaders.map((t) => ({ name: t.name === "" ? "(no name)" : t.name, steps: history.get(t.key) })),
    now);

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
        h("td", {}, displayName(t), t.self ? h("span", { class: "you" }, "you") : null),
        h("td", { class: "num" }, String(t.total)),
        h("td", { class: "when" }, lastScore(t))))));

  return h("div", { class: "scoreboard" },
    h("h1", { tabindex: "-1" }, "Scoreboard",
      h("span", { class: "frozen-badge", title: "The scoreboard is frozen" }, "frozen")),
    chart,
    table);
}
