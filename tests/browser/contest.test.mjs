// The client's pure contest logic (theme/js/contest.js), run by node's test runner.

import assert from "node:assert/strict";
import test from "node:test";
import {
  board, displayNames, openPuzzles, puzzleStats, ranking, scoreHistory, solvedAt, worth,
} from "../../theme/js/contest.js";

test("the end marker is no puzzle and marks the category complete", () => {
  const cases = [
    [[1, 2, 3], { values: [1, 2, 3], complete: false }],
    [[1, 2, 0], { values: [1, 2], complete: true }],
    [[0], { values: [], complete: true }],
    [[0, 0], { values: [0], complete: true }],
    [[-5, 0], { values: [-5], complete: true }],
    [[0, 5], { values: [0, 5], complete: false }],
    [undefined, { values: [], complete: false }],
  ];
  for (const [list, want] of cases) assert.deepEqual(openPuzzles(list), want, JSON.stringify(list));
});

test("the board sorts categories, marks the team's own awards, counts solves", () => {
  const state = {
    Puzzles: { web: [2], crypto: [1, 2, 0], Zeta: [7] },
    PointsLog: [[5, "1", "crypto", 1], [1, "self", "crypto", 1], [2, "1", "crypto", 2],
      [3, "self", "web", 1]],
  };
  assert.deepEqual(board(state), [
    { name: "Zeta", complete: false, puzzles: [{ points: 7, solved: false, solves: 0, firstKey: null }] },
    { name: "crypto", complete: true, puzzles: [
      { points: 1, solved: true, solves: 2, firstKey: "self" },
      { points: 2, solved: false, solves: 1, firstKey: "1" }] },
    { name: "web", complete: false, puzzles: [{ points: 2, solved: false, solves: 0, firstKey: null }] },
  ]);
});

test("first solver: the earliest award, the first in the log among equal times", () => {
  const stats = puzzleStats({ PointsLog: [[9, "0", "x", 1], [4, "2", "x", 1], [4, "3", "x", 1]] });
  assert.deepEqual(stats.get(JSON.stringify(["x", 1])), { solves: 3, firstKey: "2", firstWhen: 4 });
});

test("when the team solved a puzzle", () => {
  const state = { PointsLog: [[7, "0", "x", 1], [8, "self", "x", 2], [9, "self", "y", 1]] };
  assert.equal(solvedAt(state, "x", 2), 8);
  assert.equal(solvedAt(state, "x", 1), null);
  assert.equal(solvedAt(state, "y", 1), 9);
  assert.equal(solvedAt({}, "y", 1), null);
});

test("display names: one line, the key for blank ones, the key on duplicates", () => {
  const labels = displayNames({ TeamNames: {
    self: "  ", 0: "Alpha\nBeta\t Gamma", 3: "Same", 5: "Same", 7: "", 9: "Lone",
  } });
  const text = (key) => labels.get(key).text;
  assert.equal(text("self"), "your team");
  assert.equal(labels.get("self").blank, true);
  assert.equal(text("0"), "Alpha Beta Gamma");
  assert.equal(labels.get("0").full, "Alpha\nBeta\t Gamma");
  assert.equal(text("3"), "Same (team #3)");
  assert.equal(text("5"), "Same (team #5)");
  assert.equal(text("7"), "team #7");
  assert.equal(text("9"), "Lone");
});

test("ranking: total first, then who reached it first, then log order", () => {
  const state = {
    TeamNames: { self: "Me", 0: "A", 1: "B", 3: "C", 5: "" },
    PointsLog: [
      [100, "0", "x", 5],
      [100, "1", "x", 5],
      [150, "self", "x", 5],
      [200, "3", "x", 3],
      [210, "3", "y", 2],
      [300, "1", "y", 0],  // a zero award does not move the time of the total
      [400, "5", "x", -1],
    ],
  };
  const got = ranking(state).map((t) => [t.rank, t.key, t.total, t.name]);
  assert.deepEqual(got, [
    [1, "0", 5, "A"],
    [2, "1", 5, "B"],
    [3, "self", 5, "Me"],
    [4, "3", 5, "C"],
    [5, "5", -1, ""],
  ]);
});

test("ranking lists the signed-in team without awards last among equals", () => {
  const got = ranking({ TeamNames: { self: "Me", 0: "A" }, PointsLog: [[1, "0", "x", 0]] });
  assert.deepEqual(got.map((t) => [t.key, t.total]), [["0", 0], ["self", 0]]);
  assert.deepEqual(ranking({ TeamNames: {}, PointsLog: [] }), []);
});

test("score history steps in time order, from 0 at the first award", () => {
  const state = {
    PointsLog: [[50, "0", "x", 2], [10, "0", "y", 1], [30, "self", "x", 4], [60, "9", "x", 1]],
  };
  const history = scoreHistory(state, ["0", "self"]);
  assert.deepEqual(history.get("0"), [[10, 0], [10, 1], [50, 3]]);
  assert.deepEqual(history.get("self"), [[30, 0], [30, 4]]);
  assert.equal(history.has("9"), false);
});

test("a puzzle's worth: its current value where the document has one, else its points", () => {
  const values = { x: { 300: 100, 7: 0 }, odd: { 5: "4" }, gone: null };
  const cases = [
    [{}, "x", 300, 300],
    [{ Values: null }, "x", 300, 300],
    [{ Values: values }, "x", 300, 100],
    [{ Values: values }, "x", 7, 0],
    [{ Values: values }, "x", 200, 200],
    [{ Values: values }, "y", 300, 300],
    [{ Values: values }, "odd", 5, 5],
    [{ Values: values }, "gone", 5, 5],
    [{ Values: values }, "toString", 1, 1],
    [{ Values: JSON.parse('{"__proto__":{"1":9}}') }, "__proto__", 1, 9],
  ];
  for (const [state, cat, points, want] of cases) {
    assert.equal(worth(state, cat, points), want, `${JSON.stringify(state)} ${cat} ${points}`);
  }
});

// A 300 that three teams solved is worth 100 now; the 200 only B solved
// keeps its points (it is not listed); the first three solvers get 3, 2, 1.
const DECAYED = {
  TeamNames: { self: "D", A: "A", B: "B", C: "C" },
  PointsLog: [[10, "A", "x", 300], [11, "C", "x", 300], [12, "self", "x", 300],
    [20, "B", "y", 200], [40, "self", "w", 1]],
  Values: { w: { 1: 1 }, x: { 300: 100 } },
  Bonuses: [["A", "x", 300, 3], ["C", "x", 300, 2], ["self", "x", 300, 1], ["B", "y", 200, 3],
    ["Z", "x", 300, 50]],
};

test("ranking by current values with bonuses, at the time of their awards", () => {
  const got = ranking(DECAYED).map((t) => [t.rank, t.key, t.total, t.bonus, t.reachedAt]);
  // C and D tie at 102; C reached it at 11, D only with its award at 40. A
  // bonus matching no award shown (Z's) counts for no one.
  assert.deepEqual(got, [
    [1, "B", 203, 3, 20],
    [2, "A", 103, 3, 10],
    [3, "C", 102, 2, 11],
    [4, "self", 102, 1, 40],
  ]);
  // Without the members, the same log ranks by point values.
  const plain = ranking({ TeamNames: DECAYED.TeamNames, PointsLog: DECAYED.PointsLog });
  assert.deepEqual(plain.map((t) => [t.key, t.total, t.bonus]),
    [["self", 301, 0], ["A", 300, 0], ["C", 300, 0], ["B", 200, 0]]);
});

test("a bonus counts once, and moves the time of a total that a worthless award would not", () => {
  const state = {
    PointsLog: [[5, "0", "x", 1], [9, "1", "x", 1], [9, "0", "z", 10], [30, "1", "z", 10],
      [31, "1", "z", 10]],
    Values: { x: { 1: 1 }, z: { 10: 0 } },
    Bonuses: [["0", "z", 10, 2], ["1", "z", 10, 1], ["1", "x", 1, 1]],
  };
  const got = ranking(state).map((t) => [t.key, t.total, t.reachedAt]);
  // Both have 3; team 0 reached it at 9, team 1 only at 30 (its repeated
  // award at 31 brings neither points nor its bonus again).
  assert.deepEqual(got, [["0", 3, 9], ["1", 3, 30]]);
});

test("score history adds each award's current worth and bonus at its time", () => {
  const history = scoreHistory(DECAYED, ["A", "self", "B"]);
  assert.deepEqual(history.get("A"), [[10, 0], [10, 103]]);
  assert.deepEqual(history.get("self"), [[12, 0], [12, 101], [40, 102]]);
  assert.deepEqual(history.get("B"), [[20, 0], [20, 203]]);
});

test("hints bought come off the total and move the time it was reached", () => {
  const state = {
    TeamNames: { self: "Me", A: "A", B: "B", C: "C", D: "D" },
    PointsLog: [[10, "A", "x", 100], [20, "B", "x", 100], [22, "D", "z", 90],
      [30, "self", "y", 50]],
    Hints: [[25, "A", "x", 100, 1, 10], [40, "A", "x", 100, 2, 0], [35, "C", "x", 100, 1, 5],
      [50, "self", "y", 50, 1, 20], "junk", [60, "B", "x", 100, 1, "10"]],
  };
  const got = ranking(state).map((t) => [t.key, t.total, t.hints, t.reachedAt]);
  // A falls to 90 at 25, after D reached 90 at 22; the free hint moves
  // nothing; C, without an award, has no total to take from.
  assert.deepEqual(got, [
    ["B", 100, 0, 20],
    ["D", 90, 0, 22],
    ["A", 90, 10, 25],
    ["self", 30, 20, 50],
  ]);
  // The asking team pays all the same.
  const own = ranking({ TeamNames: { self: "Me" }, PointsLog: [], Hints: [[7, "self", "x", 1, 1, 5]] });
  assert.deepEqual(own.map((t) => [t.key, t.total, t.hints, t.reachedAt]), [["self", -5, 5, 7]]);
  const history = scoreHistory(state, ["A", "self"]);
  assert.deepEqual(history.get("A"), [[10, 0], [10, 100], [25, 90]]);
  assert.deepEqual(history.get("self"), [[30, 0], [30, 50], [50, 30]]);
  // Without the member nothing changes.
  const { Hints, ...plain } = state;
  assert.deepEqual(ranking(plain).map((t) => [t.key, t.total, t.hints]),
    [["A", 100, 0], ["B", 100, 0], ["D", 90, 0], ["self", 50, 0]]);
});
