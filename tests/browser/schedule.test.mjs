// The client's contest clock (theme/js/schedule.js), run by node's test runner.

import assert from "node:assert/strict";
import test from "node:test";
import { clockStatus, countdown, frozen, PAUSED } from "../../theme/js/schedule.js";

test("countdowns", () => {
  const cases = [[0, "0:00"], [59.2, "1:00"], [61, "1:01"], [3600, "1:00:00"],
    [3661, "1:01:01"], [86400 + 3 * 3600 + 4 * 60 + 5, "1 d 03:04:05"], [-5, "0:00"]];
  for (const [s, want] of cases) assert.equal(countdown(s), want, String(s));
});

test("what the clock shows", () => {
  const now = 1000000;
  const cases = [
    ["not started", { Enabled: false, NextChange: now + 90 }, false, { kind: "starts", text: "Starts in 1:30", until: 90 }],
    ["paused with a time to resume", { Enabled: false, NextChange: now + 90 }, true, { kind: "paused", text: PAUSED, until: 90 }],
    ["paused for good", { Enabled: false, NextChange: null }, false, { kind: "paused", text: PAUSED, until: null }],
    ["running, end ahead", { Enabled: true, NextChange: now + 3600 }, true, { kind: "ends", text: "Ends in 1:00:00", until: 3600 }],
    ["running, no end", { Enabled: true, NextChange: null }, true, null],
    ["running, end a thousand years away", { Enabled: true, NextChange: now + 3e10 }, true, null],
    ["start far away", { Enabled: false, NextChange: now + 3e10 }, false, { kind: "paused", text: PAUSED, until: null }],
    ["change overdue", { Enabled: true, NextChange: now - 5 }, true, { kind: "ends", text: "Ends in 0:00", until: 0 }],
    ["no schedule", null, false, null],
  ];
  for (const [name, schedule, scored, want] of cases) {
    assert.deepEqual(clockStatus(schedule, now, scored), want, name);
  }
});

test("frozen once the freeze time has passed", () => {
  assert.equal(frozen({ Freeze: 100 }, 99), false);
  assert.equal(frozen({ Freeze: 100 }, 100), true);
  assert.equal(frozen({ Freeze: null }, 100), false);
  assert.equal(frozen(null, 100), false);
});
