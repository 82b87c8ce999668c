// Dynamic scoring in the system's chromium against a running veskd whose
// state directory holds a scoring file (decay to half of a puzzle's points by
// the third solve, a 3 2 1 first-solver bonus), set up by the caller: the
// early team solved arithmetic 1, 2 and 3; the hostile-named team and then the
// signed-in team solved arithmetic 3 after it, which is now worth 2. Totals and
// ranks count current values and bonuses, the tiles and the puzzle page say
// what a puzzle is worth now while naming it by its points, and the pages
// pass axe in the light and the dark scheme.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, TEAM_ID (the signed-in team),
// EARLY_NAME, XSS_NAME.

import assert from "node:assert/strict";
import path from "node:path";
import { expectAccessible, finish, launch, step } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const teamId = process.env.TEAM_ID;
const early = process.env.EARLY_NAME;
const xssName = process.env.XSS_NAME;

async function signIn(page) {
  await page.goto(base + "/");
  await page.locator("#team-id").fill(teamId);
  await page.locator(".register-form button[type=submit]").click();
  await page.locator(".board h1").waitFor();
}

function tile(page, points) {
  return page.locator(`a.tile[data-key="tile:arithmetic:${points}"]`);
}

// The table's rows as [rank, shown name, points cell].
function rows(page) {
  return page.locator("table.scores tbody tr").evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector("td.rank").textContent,
    tr.querySelector(".team-name").textContent,
    tr.querySelector("td.num").textContent,
  ]));
}

// What the state document's own members add up to for each team key: every
// award at its puzzle's listed value (else its points), plus the bonuses.
async function serverTotals() {
  const response = await fetch(base + "/state", { method: "POST", body: new URLSearchParams({ id: teamId }) });
  const state = await response.json();
  assert.ok(state.Values && Array.isArray(state.Bonuses), "the state document carries the scoring members");
  const totals = {};
  for (const [, key, cat, points] of state.PointsLog) {
    const values = state.Values[cat] || {};
    totals[key] = (totals[key] || 0) + (String(points) in values ? values[String(points)] : points);
  }
  for (const [key, , , extra] of state.Bonuses) totals[key] += extra;
  return totals;
}

for (const scheme of ["light", "dark"]) {
  const browser = await launch(undefined, scheme);
  const { page } = browser;
  try {
    await step(`${scheme}: tiles say what a decayed puzzle is worth, by its points`, async () => {
      await signIn(page);
      await tile(page, 3).waitFor();
      assert.equal(await tile(page, 3).getAttribute("aria-label"),
        `arithmetic, 3 points, worth 2 now, solved, 3 solves, first by ${early}`);
      assert.equal(await tile(page, 3).locator(".worth").textContent(), "worth 2 now");
      assert.equal(await tile(page, 3).locator(".points").textContent(), "3 points✓");
      // Puzzles still worth their points say nothing more.
      assert.equal(await tile(page, 1).getAttribute("aria-label"),
        `arithmetic, 1 point, 1 solve, first by ${early}`);
      assert.equal(await tile(page, 2).getAttribute("aria-label"),
        `arithmetic, 2 points, 1 solve, first by ${early}`);
      assert.equal(await page.locator(".tile .worth").count(), 1);
      // 2 for the puzzle and 1 for solving it third.
      assert.equal(await page.locator(".summary").textContent(), "3 points · rank 3 of 3");
      await expectAccessible(page, `the board, ${scheme}`);
      await page.screenshot({ path: path.join(shots, `scoring-board-${scheme}.png`), fullPage: true });
    });

    await step(`${scheme}: the puzzle page names the puzzle by its points and says its worth`, async () => {
      await page.goto(base + "/#/puzzle/arithmetic/3");
      const note = page.locator(".worth-note");
      await note.waitFor();
      assert.equal(await note.textContent(),
        "Worth 2 points now: a puzzle's value falls as more teams solve it.");
      assert.equal(await page.locator(".puzzle > h1").textContent(), "arithmetic 3 points");
      await expectAccessible(page, `a decayed puzzle, ${scheme}`);
      await page.goto(base + "/#/puzzle/arithmetic/2");
      await page.locator(".puzzle > h1", { hasText: "2 points" }).waitFor();
      await page.locator(".puzzle-body").waitFor();
      assert.equal(await page.locator(".worth-note").isHidden(), true);
    });

    await step(`${scheme}: the scoreboard ranks by current values and bonuses`, async () => {
      await page.goto(base + "/#/scoreboard");
      await page.locator("table.scores tr.self").waitFor();
      // By point values the early team has 6, the others 3 each; the bonuses
      // (3 a puzzle for the early team, 2 and 1 for the later solvers of the
      // 3) and the decayed 3 give this.
      assert.deepEqual(await rows(page), [
        ["1", early, "14 +9 bonus"],
        ["2", xssName, "4 +2 bonus"],
        ["3", "Watchers", "3 +1 bonus"],
      ]);
      assert.equal(await page.locator("table.scores img").count(), 0);
      const totals = await serverTotals();
      assert.deepEqual(Object.values(totals).sort((a, b) => b - a), [14, 4, 3]);
      assert.equal(totals.self, 3);
      assert.equal(await page.locator("figure.chart path.line").count(), 3);
      await expectAccessible(page, `the scoreboard, ${scheme}`);
      await page.screenshot({ path: path.join(shots, `scoring-scoreboard-${scheme}.png`) });
    });
  } finally {
    await browser.close();
  }
}

finish();
