// The client's pure contest logic (theme/js/contest.js), run by node's test runner.

import assert from "node:assert/strict";
import test from "node:test";
import { board, openPuzzles, ranking, scoreHistory } from "../../theme/js/contest.js";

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

test("the board sorts categories and marks the team's own awards only", () => {
  const state = {
    Puzzles: { web: [2], crypto: [1, 2, 0], Zeta: [7] },
    PointsLog: [[1, "self", "crypto", 1], [2, "0", "crypto", 2], [3, "self", "web", 1]],
  };
  assert.deepEqual(board(state), [
    { name: "Zeta", complete: false, puzzles: [{ points: 7, solved: false }] },
    { name: "crypto", complete: true,
      puzzles: [{ points: 1, solved: true }, { points: 2, solved: false }] },
    { name: "web", complete: false, puzzles: [{ points: 2, solved: false }] },
  ]);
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
