// The client's helpers for the contest rules, run by node's test runner: the
// release note, the revoked flag and the divisions of the scoreboard.

import assert from "node:assert/strict";
import test from "node:test";
import { ranking } from "../../theme/js/contest.js";
import {
  divisionNames, inDivision, ownDivision, releaseDelay, releaseNote, revoked,
} from "../../theme/js/rules.js";

test("the release note names the next release while one is to come", () => {
  const now = Date.UTC(2026, 11, 20, 9, 0, 0) / 1000;
  const at = now + 5400;
  const time = new Date(at * 1000).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  assert.equal(releaseNote({ NextRelease: at }, now), `Next puzzles at ${time}`);
  assert.match(releaseNote({ NextRelease: now + 3 * 86400 }, now), /^Next puzzles at .+, /);
  for (const schedule of [null, {}, { NextRelease: null }, { NextRelease: now }, { NextRelease: "soon" }]) {
    assert.equal(releaseNote(schedule, now), null, JSON.stringify(schedule));
  }
});

test("the page asks again a second after the release time the poll saw", () => {
  assert.equal(releaseDelay({ NextRelease: 100, Now: 90 }), 11000);
  for (const schedule of [null, { NextRelease: null, Now: 90 }, { NextRelease: 100 },
    { NextRelease: 80, Now: 90 }, { NextRelease: 90 + 30 * 86400, Now: 90 }]) {
    assert.equal(releaseDelay(schedule), null, JSON.stringify(schedule));
  }
});

test("revoked only when the document says so", () => {
  assert.equal(revoked({ Revoked: true }), true);
  for (const s of [null, {}, { Revoked: "true" }, { Revoked: 1 }]) assert.equal(revoked(s), false);
});

test("divisions rank their teams among themselves", () => {
  const state = {
    TeamNames: { self: "Home", 0: "A", 1: "B", 2: "C", 3: "D" },
    PointsLog: [[1, "0", "x", 5], [2, "1", "x", 4], [3, "self", "x", 3], [4, "2", "x", 2], [5, "3", "x", 1]],
    Divisions: { 0: "pros", 2: "students", 3: "pros", self: "students", constructor: 7 },
  };
  const teams = ranking(state);
  assert.deepEqual(divisionNames(state), ["pros", "students"]);
  assert.equal(ownDivision(state), "students");
  const keys = (d) => inDivision(teams, state, d).map((t) => [t.key, t.rank]);
  assert.deepEqual(keys("students"), [["self", 1], ["2", 2]]);
  assert.deepEqual(keys("pros"), [["0", 1], ["3", 2]]);
  assert.deepEqual(keys("nobody"), []);
  assert.equal(inDivision(teams, state, null), teams);
  // A contest without divisions has none to show.
  assert.equal(divisionNames({ TeamNames: {} }), null);
  assert.equal(ownDivision({ Divisions: { 0: "pros" } }), null);
  // A team named "constructor" or "__proto__" is an ordinary key.
  assert.deepEqual(inDivision(ranking({ PointsLog: [[1, "__proto__", "x", 1]] }),
    { Divisions: {} }, "pros"), []);
});
