// The client's pure helpers for the scoreboard, the contest's name and
// limit, and the answer form's wording, run by node's test runner.

import assert from "node:assert/strict";
import test from "node:test";
import { chartEnd, displayNames, hintOffers, hintShown, ranking, searchTeams } from "../../theme/js/contest.js";
import { timeLabelsThatFit, timeStep } from "../../theme/js/chart.js";
import { answerLimit, contestTitle } from "../../theme/js/schedule.js";
import { buyQuestion, limitNote, ordinal, windowText } from "../../theme/js/texts.js";

test("the chart's axis ends now while the contest runs, else at the last award", () => {
  const state = { PointsLog: [[100, "0", "x", 1], [400, "1", "x", 1], [250, "self", "y", 2]] };
  const cases = [
    ["running", { Enabled: true }, 1000],
    ["no schedule seen", null, 1000],
    ["suspended or over", { Enabled: false }, 400],
  ];
  for (const [name, schedule, want] of cases) assert.equal(chartEnd(state, schedule, 1000), want, name);
  assert.equal(chartEnd({ PointsLog: [] }, { Enabled: false }, 1000), 1000, "no awards");
});

test("search matches shown and full names in any letter case", () => {
  const state = {
    TeamNames: { self: "Home", 0: "Alpha\nCentauri", 1: "Twin", 2: "Twin", 3: "ÉCOLE" },
    PointsLog: [[1, "0", "x", 1], [2, "1", "x", 1], [3, "2", "x", 1], [4, "3", "x", 1]],
  };
  const teams = ranking(state);
  const labels = displayNames(state);
  const keys = (query) => searchTeams(teams, labels, query).map((t) => t.key);
  assert.deepEqual(keys(""), ["0", "1", "2", "3", "self"]);
  assert.deepEqual(keys("   "), ["0", "1", "2", "3", "self"]);
  assert.deepEqual(keys("alpha centauri"), ["0"]);
  assert.deepEqual(keys("école"), ["3"]);
  // A shared name shows with the team's key, which can be searched too.
  assert.deepEqual(keys("twin (team #2"), ["2"]);
  assert.deepEqual(keys("your team"), []);
  assert.deepEqual(keys("zzz"), []);
});

test("time labels are thinned to what fits", () => {
  // (Label lengths follow the locale: the counts are compared, not fixed.)
  const six = 6 * 3600;
  const phone = timeLabelsThatFit(280, 0, six);
  assert.ok(phone >= 2 && phone < timeLabelsThatFit(840, 0, six), String(phone));
  // Labels with dates take more room.
  assert.ok(timeLabelsThatFit(840, 0, 3 * 86400) < timeLabelsThatFit(840, 0, six));
  assert.equal(timeLabelsThatFit(10, 0, six), 2);
  // Three labels over six hours: one every three hours, never two.
  assert.equal(timeStep(six, 3), 10800);
  for (const [range, count] of [[six, 2], [six, 7], [3 * 86400, 4], [90, 2]]) {
    const step = timeStep(range, count);
    assert.ok(Math.floor(range / step) + 1 <= count || step === 604800, `${range} ${count}: ${step}`);
  }
});

test("the contest's name and answer limit from the schedule", () => {
  assert.equal(contestTitle({ Title: "  Winter\tHunt \n" }), "Winter Hunt");
  for (const s of [{ Title: "" }, { Title: " " }, {}, null, { Title: 7 }]) {
    assert.equal(contestTitle(s), null, JSON.stringify(s));
  }
  assert.deepEqual(answerLimit({ AnswerLimit: { Count: 3, Window: 60 } }), { count: 3, window: 60 });
  for (const s of [{}, null, { AnswerLimit: { Count: 3 } }, { AnswerLimit: "3/1m" }]) {
    assert.equal(answerLimit(s), null, JSON.stringify(s));
  }
});

test("the answer form's wording", () => {
  const ordinals = [[1, "1st"], [2, "2nd"], [3, "3rd"], [4, "4th"], [11, "11th"], [12, "12th"],
    [13, "13th"], [21, "21st"], [22, "22nd"], [111, "111th"], [102, "102nd"]];
  for (const [n, want] of ordinals) assert.equal(ordinal(n), want);
  for (const [s, want] of [[60, "1 min"], [90, "90 s"], [7200, "2 h"], [5400, "90 min"], [1, "1 s"]]) {
    assert.equal(windowText(s), want);
  }
  assert.equal(limitNote(null), null);
  assert.match(limitNote({ count: 1, window: 30 }), /^Your team shares one allowance of 1 wrong answer per 30 s /);
  assert.match(limitNote({ count: 10, window: 60 }), /of 10 wrong answers per 1 min /);
});

test("hint offers: what the server lists, in its order, texts only once bought", () => {
  const listed = [
    { N: 1, Cost: 10, Bought: false, Text: "not yet" },
    { N: 2, Cost: 0, Bought: true, Text: "line one\nline two" },
    { N: 3, Cost: 5, Bought: true },
    { N: 0, Cost: 1 }, { N: 1.5, Cost: 1 }, { N: 4, Cost: -1 }, { N: 5, Cost: "7" }, null, "x",
    { N: 6, Cost: 2, Bought: "true", Text: "<b>no</b>" },
  ];
  assert.deepEqual(hintOffers(listed), [
    { n: 1, cost: 10, bought: false, text: null },
    { n: 2, cost: 0, bought: true, text: "line one\nline two" },
    { n: 3, cost: 5, bought: true, text: null },
    { n: 6, cost: 2, bought: false, text: null },
  ]);
  for (const junk of [null, undefined, {}, "[]", { N: 1 }]) assert.deepEqual(hintOffers(junk), [], String(junk));
});

test("the purchase question names the hint and its cost; a purchase shows in the state", () => {
  const q = buyQuestion(2, 1);
  assert.equal(q.title, "Buy hint 2?");
  assert.match(q.text, /^It costs 1 point, taken off your team's total/);
  assert.equal(buyQuestion(1, 10).confirm, "Buy for 10 points");
  const state = { Hints: [[5, "self", "web", 10, 2, 4], [6, "3", "web", 10, 1, 4], "junk"] };
  assert.equal(hintShown(state, "web", 10, 2), true);
  assert.equal(hintShown(state, "web", 10, 1), false, "another team's purchase");
  assert.equal(hintShown(state, "web", 20, 2), false);
  assert.equal(hintShown({}, "web", 10, 2), false);
});
