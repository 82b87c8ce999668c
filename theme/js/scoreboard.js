// The scoreboard: teams ranked by total points, and a chart of the leaders'
// scores over time. The heading, the search field and the jump to the own
// team's row stay put while the chart and the table are drawn again from
// each new state, so a half-typed search survives a refresh. Filters that
// narrow the table (the division's tab, then the search) apply in turn in
// `shownTeams`; a division's teams are ranked among themselves.

import { h, replaceChildren } from "./dom.js";
import { chartEnd, displayNames, ranking, scoreHistory, searchTeams } from "./contest.js";
import { scoreChart } from "./chart.js";
import { nameTag } from "./names.js";
import { currentSchedule, onSchedule } from "./schedule.js";
import { divisionNames, inDivision } from "./rules.js";

const CHARTED = 8;

// Below this width of the page's main column the table is set compactly.
const NARROW = 560;

// When the team reached its total: the time of day for today, with the date
// before that; short enough to keep its column on a phone, where (compact)
// the seconds are left out.
function lastScore(team, now, compact) {
  if (!Number.isFinite(team.reachedAt)) return "—";
  const d = new Date(team.reachedAt * 1000);
  const time = d.toLocaleTimeString([], compact ? { hour: "2-digit", minute: "2-digit" }
    : { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  if (d.toDateString() === new Date(now * 1000).toDateString()) return time;
  return d.toLocaleDateString([], { month: "short", day: "numeric" }) + ", " +
    d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

// What the legend says of the teams that have awards but are not charted.
function notCharted(count) {
  if (count <= 0) return null;
  return `${count} more ${count === 1 ? "team" : "teams"} with awards, not drawn: see the table below`;
}

function frozenText(schedule) {
  if (!schedule || !Number.isFinite(schedule.Freeze)) return "frozen";
  const d = new Date(schedule.Freeze * 1000);
  const time = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  const day = d.toDateString() === new Date().toDateString()
    ? "" : d.toLocaleDateString([], { month: "short", day: "numeric" }) + ", ";
  return `frozen since ${day}${time}`;
}

// The share of a total that first-solver bonuses gave, where there is room.
function bonusNote(team, compact) {
  if (compact || !team.bonus) return null;
  return [" ", h("small", { class: "bonus", title: "Included in the total: extra points for being among the first to solve a puzzle" },
    `${team.bonus > 0 ? "+" : ""}${team.bonus} bonus`)];
}

// What hints cost the team, taken off the total shown, where there is room.
function hintsNote(team, compact) {
  if (compact || !team.hints) return null;
  return [" ", h("small", { class: "hints-spent", title: "Taken off the total: points spent on hints" },
    `\u2212${team.hints} hints`)];
}

function scoresTable(teams, labels, now, compact) {
  return h("table", { class: "scores", id: "scores" },
    h("thead", {}, h("tr", {},
      h("th", { scope: "col", class: "rank" }, "Rank"),
      h("th", { scope: "col", class: "team" }, "Team"),
      h("th", { scope: "col", class: "num" }, "Points"),
      h("th", { scope: "col", class: "when" }, "Last score"))),
    h("tbody", {}, teams.map((t) => h("tr", t.self ? { class: "self", tabindex: "-1" } : {},
      h("td", { class: "rank" }, String(t.rank)),
      h("td", { class: "team" }, nameTag(labels, t.key), t.self ? h("span", { class: "you" }, "you") : null),
      h("td", { class: "num" }, String(t.total), bonusNote(t, compact), hintsNote(t, compact)),
      h("td", { class: "when" }, lastScore(t, now, compact))))));
}

// main: the page's main column, whose width the chart is drawn to.
export function mountScoreboard(main) {
  const badge = h("span", { class: "frozen-badge", title: "Other teams' awards after this time are not shown yet" },
    "frozen");
  const search = h("input", {
    id: "team-search", type: "search", autocomplete: "off", spellcheck: "false",
    autocapitalize: "off", "aria-controls": "scores", "aria-describedby": "team-search-count",
  });
  const count = h("span", { class: "matches", id: "team-search-count", "aria-live": "polite" });
  const jump = h("button", { type: "button", class: "jump", hidden: true }, "Jump to my team");
  const tabs = h("div", { class: "division-tabs", role: "group", "aria-label": "Division", hidden: true });
  const chartSlot = h("div", { class: "chart-slot" });
  const tableSlot = h("div", { class: "table-slot" });
  const root = h("div", { class: "scoreboard" },
    h("h1", { tabindex: "-1" }, "Scoreboard", badge),
    chartSlot,
    tabs,
    h("div", { class: "table-tools", role: "search" },
      h("label", { for: "team-search" }, "Find a team"), search, jump, count),
    tableSlot);

  let state = null;
  let chartShown = null;
  let tableShown = null;
  let division = null;  // the tab chosen; null for all
  let tabsShown = null;

  function shownTeams(teams, labels) {
    return searchTeams(teams, labels, search.value);
  }

  // The buttons are made again only when the divisions change, so that the
  // one just pressed keeps the focus.
  function drawTabs() {
    const names = divisionNames(state);
    if (names === null || !names.includes(division)) division = null;
    tabs.hidden = names === null;
    const key = JSON.stringify(names);
    if (key !== tabsShown) {
      tabsShown = key;
      replaceChildren(tabs, names === null ? null : [null, ...names].map((name) =>
        h("button", {
          type: "button", "data-division": name === null ? "" : name,
          onclick: () => {
            division = name;
            draw();
          },
        }, name === null ? "All" : name)));
    }
    for (const button of tabs.querySelectorAll("button")) {
      const mine = (division === null ? "" : division) === button.dataset.division;
      button.setAttribute("aria-pressed", mine ? "true" : "false");
    }
  }

  function draw() {
    if (!state) return;
    const now = Date.now() / 1000;
    const schedule = currentSchedule();
    const end = chartEnd(state, schedule, now);
    const width = main.clientWidth;
    drawTabs();
    const all = ranking(state);
    const teams = inDivision(all, state, division);
    const labels = displayNames(state);
    replaceChildren(badge, frozenText(schedule));

    // The chart runs up to the minute while the contest runs.
    const chartKey = JSON.stringify([state.PointsLog, state.TeamNames, state.Values, state.Bonuses,
      state.Hints,
      Math.floor(end / 60), width]);
    if (chartKey !== chartShown) {
      chartShown = chartKey;
      const scored = all.filter((t) => Number.isFinite(t.firstIndex));
      const leaders = scored.slice(0, CHARTED);
      const history = scoreHistory(state, leaders.map((t) => t.key));
      replaceChildren(chartSlot, scoreChart(
        leaders.map((t) => ({ key: t.key, steps: history.get(t.key) })),
        end, { width, labels, rest: notCharted(scored.length - leaders.length) }));
    }

    const compact = width < NARROW;
    const tableKey = JSON.stringify([state.PointsLog, state.TeamNames, state.Values, state.Bonuses,
      state.Hints,
      search.value,
      new Date(now * 1000).toDateString(), compact, state.Divisions, division]);
    if (tableKey === tableShown) return;
    tableShown = tableKey;
    const shown = shownTeams(teams, labels);
    jump.hidden = !teams.some((t) => t.self);
    // Focus on the own row (after a jump) moves to the row drawn in its place.
    const selfFocused = document.activeElement && document.activeElement.matches("tr.self") &&
      tableSlot.contains(document.activeElement);
    if (teams.length === 0) {
      replaceChildren(tableSlot, h("p", { class: "empty" },
        division === null ? "No team has scored yet." : "No team of this division has scored yet."));
    } else if (shown.length === 0) {
      replaceChildren(tableSlot, h("p", { class: "empty" }, "No team name holds this text."));
    } else {
      replaceChildren(tableSlot, scoresTable(shown, labels, now, compact));
    }
    if (selfFocused) {
      const row = tableSlot.querySelector("tr.self");
      if (row) row.focus({ preventScroll: true });
    }
    replaceChildren(count, search.value.trim() === "" ? ""
      : `${shown.length} of ${teams.length} ${teams.length === 1 ? "team" : "teams"}`);
  }

  search.addEventListener("input", draw);
  jump.addEventListener("click", () => {
    let row = tableSlot.querySelector("tr.self");
    if (!row && search.value !== "") {
      search.value = "";
      draw();
      row = tableSlot.querySelector("tr.self");
    }
    if (!row) return;
    row.scrollIntoView({ block: "center" });
    row.focus({ preventScroll: true });
  });
  const stop = onSchedule(() => {
    if (!root.isConnected) stop();
    else draw();
  });

  return {
    root,
    update(s) {
      if (!s) return;
      state = s;
      draw();
    },
  };
}
