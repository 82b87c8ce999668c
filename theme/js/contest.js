// Pure functions over the state document: which puzzles are open, which the
// team has solved, and the ranking and score history for the scoreboard.
// Nothing here touches the DOM, so it is tested with node on its own.

export const SELF = "self";

// Object.hasOwn is missing from browsers a few years old, still common on phones.
export function hasKey(object, key) {
  return Object.prototype.hasOwnProperty.call(object || {}, key);
}

// Whether the state document was made for a registered team.
export function registered(state) {
  return hasKey(state && state.TeamNames, SELF);
}

// An unlocked list ends with 0 exactly when the category is complete: the
// unlocking walk either stops at a value above the category's maximum (which is
// never below 0) or runs to the end marker.
export function openPuzzles(list) {
  const values = Array.isArray(list) ? list.slice() : [];
  const complete = values.length > 0 && values[values.length - 1] === 0;
  if (complete) values.pop();
  return { values, complete };
}

export function pointsText(n) {
  return `${n} ${n === 1 ? "point" : "points"}`;
}

export function awardKey(category, points) {
  return JSON.stringify([category, points]);
}

// Keys of the puzzles the asking team holds an award for.
export function solvedByTeam(state, teamKey = SELF) {
  const solved = new Set();
  for (const [, key, category, points] of state.PointsLog || []) {
    if (key === teamKey) solved.add(awardKey(category, points));
  }
  return solved;
}

// When the team with the given key was awarded the puzzle (Unix seconds), or
// null when it holds no award for it.
export function solvedAt(state, category, points, teamKey = SELF) {
  for (const [when, key, cat, value] of state.PointsLog || []) {
    if (key === teamKey && cat === category && value === points) return when;
  }
  return null;
}

// What an award of the puzzle counts now. Under dynamic scoring the state
// document maps each category's point values to current values ("Values"); a
// puzzle missing there, or a document without it, counts its point value.
export function worth(state, category, points) {
  const values = state && state.Values;
  if (!hasKey(values, category)) return points;
  const cat = values[category];
  const key = String(points);
  if (!hasKey(cat, key) || !Number.isFinite(cat[key])) return points;
  return cat[key];
}

// The extra points of first solvers ("Bonuses": [team key, category, point
// value, extra]), by team key and award, so that each is counted with the
// award that earned it.
function bonusesByAward(state) {
  const extras = new Map();
  for (const entry of (state && state.Bonuses) || []) {
    if (!Array.isArray(entry)) continue;
    const [key, category, points, extra] = entry;
    if (!Number.isFinite(extra)) continue;
    const id = JSON.stringify([key, category, points]);
    extras.set(id, (extras.get(id) || 0) + extra);
  }
  return extras;
}

// A function from an award [time, key, category, points] to what it adds to
// its team's total: the puzzle's worth plus the award's bonus. A bonus counts
// once, with the first award it matches; one matching no award shown adds
// nothing, as the document holds no time for it.
function awardGains(state) {
  const extras = bonusesByAward(state);
  return ([, key, category, points]) => {
    const id = JSON.stringify([key, category, points]);
    const extra = extras.get(id) || 0;
    extras.delete(id);
    return { gain: worth(state, category, points) + extra, extra };
  };
}

// The hints bought that the document shows ("Hints": [time, team key,
// category, point value, hint number, cost]), each a charge of its cost
// against its team's total at the time it was bought. `index` follows the
// points log's, so that charges sort after the awards of the same time.
function hintCharges(state) {
  const base = ((state && state.PointsLog) || []).length;
  const out = [];
  ((state && state.Hints) || []).forEach((entry, i) => {
    if (!Array.isArray(entry)) return;
    const [when, key, , , , cost] = entry;
    if (!Number.isFinite(when) || !Number.isFinite(cost)) return;
    out.push({ when, key: String(key), cost, index: base + i });
  });
  return out;
}

// For every puzzle with awards: how many teams solved it and which team did
// first (the earliest award, and among equal times the first in the log).
export function puzzleStats(state) {
  const stats = new Map();
  for (const [when, key, category, points] of state.PointsLog || []) {
    const id = awardKey(category, points);
    const s = stats.get(id);
    if (!s) {
      stats.set(id, { solves: 1, firstKey: key, firstWhen: when });
      continue;
    }
    s.solves += 1;
    if (when < s.firstWhen) {
      s.firstKey = key;
      s.firstWhen = when;
    }
  }
  return stats;
}

// The categories in byte order of their names, each with its open puzzles,
// their solve counts and first solvers. A category without its end marker
// may open more puzzles later ("more to come").
export function board(state) {
  const solved = solvedByTeam(state);
  const stats = puzzleStats(state);
  const puzzles = state.Puzzles || {};
  return Object.keys(puzzles)
    .sort(byteOrder)
    .map((name) => {
      const { values, complete } = openPuzzles(puzzles[name]);
      return {
        name,
        complete,
        puzzles: values.map((points) => {
          const s = stats.get(awardKey(name, points));
          return {
            points,
            solved: solved.has(awardKey(name, points)),
            solves: s ? s.solves : 0,
            firstKey: s ? s.firstKey : null,
          };
        }),
      };
    });
}

// Display names fit for one line: white space runs (line breaks included)
// become one space; a blank name shows the team key instead ("self" as the
// given selfLabel); a name that two teams share carries the key as well.
export function displayNames(state, selfLabel = "your team") {
  const names = (state && state.TeamNames) || {};
  const labels = new Map();
  const count = new Map();
  for (const key of Object.keys(names)) {
    const name = String(names[key] ?? "").replace(/\s+/gu, " ").trim();
    labels.set(key, { name, blank: name === "" });
    if (name !== "") count.set(name, (count.get(name) || 0) + 1);
  }
  const out = new Map();
  for (const [key, { name, blank }] of labels) {
    const tag = key === SELF ? selfLabel : `team #${key}`;
    let text = name;
    if (blank) text = tag;
    else if (count.get(name) > 1) text = `${name} (${tag})`;
    out.set(key, { text, full: blank ? tag : String(names[key]), blank });
  }
  return out;
}

function byteOrder(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Teams in rank order: highest total first; among equal totals, the team that
// reached its total earlier comes first, then the one whose first award came
// earlier in the log. The asking team is listed even without awards. Hints
// bought come off the total (`hints`: their costs together) and, like an
// award, move the time the total was reached. Another team's hints count
// only once it holds an award, as the standings feed counts them; the
// asking team's always do.
export function ranking(state) {
  const teams = new Map();
  const log = state.PointsLog || [];
  const gainOf = awardGains(state);
  const change = (key, when, index) => {
    let team = teams.get(key);
    if (!team) {
      team = { key, total: 0, bonus: 0, hints: 0, reachedAt: null, firstWhen: when, firstIndex: index };
      teams.set(key, team);
    }
    return team;
  };
  const moved = (team, when) => {
    team.reachedAt = team.reachedAt === null ? when : Math.max(team.reachedAt, when);
  };
  log.forEach((award, index) => {
    const [when, key] = award;
    const team = change(key, when, index);
    const { gain, extra } = gainOf(award);
    team.bonus += extra;
    if (gain !== 0) {
      team.total += gain;
      moved(team, when);
    }
  });
  for (const { when, key, cost, index } of hintCharges(state)) {
    if (key !== SELF && !teams.has(key)) continue;
    const team = change(key, when, index);
    team.hints += cost;
    if (cost !== 0) {
      team.total -= cost;
      moved(team, when);
    }
  }
  for (const team of teams.values()) {
    if (team.reachedAt === null) team.reachedAt = team.firstWhen;
  }
  const names = state.TeamNames || {};
  if (hasKey(names, SELF) && !teams.has(SELF)) {
    teams.set(SELF, {
      key: SELF, total: 0, bonus: 0, hints: 0, reachedAt: Infinity, firstWhen: Infinity,
      firstIndex: Infinity,
    });
  }
  const list = [...teams.values()].map((t) => ({
    ...t,
    name: hasKey(names, t.key) ? names[t.key] : "",
    self: t.key === SELF,
  }));
  list.sort((a, b) =>
    b.total - a.total || a.reachedAt - b.reachedAt || a.firstIndex - b.firstIndex);
  list.forEach((t, i) => { t.rank = i + 1; });
  return list;
}

// Score over time for the given team keys: for each, a list of [time, total]
// steps in time order, starting at 0 at the team's first award or hint. Each
// award adds what it is worth now, bonus included, at the time it was made;
// each hint bought takes its cost off at the time it was bought.
export function scoreHistory(state, keys) {
  const wanted = new Set(keys);
  const gainOf = awardGains(state);
  // Gains are taken in log order, where a bonus meets the award it belongs to.
  const awards = (state.PointsLog || [])
    .map((award, index) => ({ award, index, gain: gainOf(award).gain }))
    .concat(hintCharges(state).filter(({ cost }) => cost !== 0)
      .map(({ when, key, cost, index }) => ({ award: [when, key], index, gain: -cost })))
    .filter(({ award }) => wanted.has(award[1]))
    .sort((a, b) => a.award[0] - b.award[0] || a.index - b.index);
  const series = new Map(keys.map((k) => [k, []]));
  const totals = new Map();
  for (const { award: [when, key], gain } of awards) {
    const steps = series.get(key);
    const before = totals.get(key) || 0;
    if (steps.length === 0) steps.push([when, 0]);
    totals.set(key, before + gain);
    steps.push([when, before + gain]);
  }
  return series;
}

// Where the score chart's time axis ends: at `now` while the contest runs
// (lines run up to the present), and at the last award once it is suspended
// or over, so a finished contest fills the chart rather than its left edge.
export function chartEnd(state, schedule, now) {
  if (!schedule || schedule.Enabled !== false) return now;
  let last = null;
  for (const [when] of (state && state.PointsLog) || []) {
    if (Number.isFinite(when) && (last === null || when > last)) last = when;
  }
  return last === null ? now : last;
}

// The teams whose shown or full name holds the query, in any letter case;
// all of them for a blank query. labels: from displayNames.
export function searchTeams(teams, labels, query) {
  const wanted = String(query || "").replace(/\s+/gu, " ").trim().toLocaleLowerCase();
  if (wanted === "") return teams;
  return teams.filter((t) => {
    const label = labels.get(t.key);
    if (!label) return false;
    return label.text.toLocaleLowerCase().includes(wanted) ||
      label.full.replace(/\s+/gu, " ").toLocaleLowerCase().includes(wanted);
  });
}

// The offers of the server's list that can be shown, in its order:
// [{n, cost, bought, text}] (text null until bought).
export function hintOffers(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((o) => o && Number.isInteger(o.N) && o.N >= 1 && Number.isInteger(o.Cost) && o.Cost >= 0)
    .map((o) => ({
      n: o.N,
      cost: o.Cost,
      bought: o.Bought === true,
      text: o.Bought === true && typeof o.Text === "string" ? o.Text : null,
    }));
}

// Whether the state document shows the team's purchase of hint n.
export function hintShown(state, category, points, n) {
  return ((state && state.Hints) || []).some((e) =>
    Array.isArray(e) && e[1] === SELF && e[2] === category && e[3] === points && e[4] === n);
}
