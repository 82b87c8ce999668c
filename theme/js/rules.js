// What the contest rules show: when the next puzzles are released (from the
// schedule's NextRelease), the notice for a revoked team, and the divisions
// of the scoreboard (from the state's Divisions). Pure functions, tested
// with node.

import { SELF } from "./contest.js";

export const REVOKED = "This team ID has been revoked: its answers are no longer accepted " +
  "and its awards are not on the scoreboard.";

// "Next puzzles at 14:00" (with the day first when it is not today) while a
// release is still to come at server time `now`; null otherwise.
export function releaseNote(schedule, now) {
  const at = schedule && schedule.NextRelease;
  if (!Number.isFinite(at) || at <= now) return null;
  const d = new Date(at * 1000);
  const time = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  const day = d.toDateString() === new Date(now * 1000).toDateString()
    ? "" : d.toLocaleDateString([], { month: "short", day: "numeric" }) + ", ";
  return `Next puzzles at ${day}${time}`;
}

export function revoked(state) {
  return !!state && state.Revoked === true;
}

function divisionsMap(state) {
  const d = state && state.Divisions;
  return d && typeof d === "object" && !Array.isArray(d) ? d : null;
}

// The divisions the document names, in order; null when the contest has
// none (the state then has no Divisions).
export function divisionNames(state) {
  const d = divisionsMap(state);
  if (!d) return null;
  const names = new Set();
  for (const name of Object.values(d)) if (typeof name === "string") names.add(name);
  return [...names].sort((a, b) => a.localeCompare(b));
}

// The team's own division, or null.
export function ownDivision(state) {
  const d = divisionsMap(state);
  return d && typeof d[SELF] === "string" ? d[SELF] : null;
}

// The teams of `ranked` (as ranking() gives them) in `division`, ranked
// among themselves; all of them for a null division.
export function inDivision(ranked, state, division) {
  if (division === null) return ranked;
  const d = divisionsMap(state) || {};
  return ranked.filter((t) => Object.prototype.hasOwnProperty.call(d, t.key) && d[t.key] === division)
    .map((t, i) => ({ ...t, rank: i + 1 }));
}

// How long after the schedule's poll the next release comes, in
// milliseconds, with a second's margin: Now is the server's time cut to the
// second. Null when none is due (or too far ahead for a timer).
export function releaseDelay(schedule) {
  if (!schedule || !Number.isFinite(schedule.NextRelease) || !Number.isFinite(schedule.Now)) return null;
  const ms = (schedule.NextRelease - schedule.Now) * 1000 + 1000;
  return ms > 0 && ms < 2 ** 31 ? ms : null;
}
