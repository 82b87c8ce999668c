// The contest rules in the system's chromium: the board says when the next
// puzzles come and shows them at that moment, the scoreboard has a tab per
// division with ranks within it, the board names the team's division, and a
// revoked team sees why it is off the board; axe-clean in light and dark.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, TEAM_ID (in "students"),
// REVOKED_ID, RELEASE_SOON and RELEASE_LATER (Unix seconds).

import assert from "node:assert/strict";
import path from "node:path";
import { expectAccessible, finish, launch, step } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const soon = Number(process.env.RELEASE_SOON);
const later = Number(process.env.RELEASE_LATER);
const REVOKED = "This team ID has been revoked: its answers are no longer accepted " +
  "and its awards are not on the scoreboard.";

async function signIn(page, id) {
  await page.goto(base + "/");
  await page.locator("#team-id").fill(id);
  await page.locator(".register-form button[type=submit]").click();
  await page.locator(".board h1").waitFor();
}

// The time of day the note ends with, as the page's own locale and time zone
// write it (a day before it when that is not today).
async function timeOf(page, at) {
  return page.evaluate((t) =>
    new Date(t * 1000).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }), at);
}

async function expectNote(page, at) {
  const time = await timeOf(page, at);
  await page.waitForFunction((t) => {
    const note = document.querySelector(".board .release-note");
    return note && note.textContent.startsWith("Next puzzles at ") && note.textContent.endsWith(t);
  }, time);
}

async function rows(page) {
  return page.locator("table.scores tbody tr").evaluateAll((trs) =>
    trs.map((tr) => [tr.querySelector(".rank").textContent, tr.querySelector(".num").textContent]));
}

for (const scheme of ["light", "dark"]) {
  const { page, close } = await launch({ width: 1100, height: 820 }, scheme);
  try {
    await step(`${scheme}: the board says when the next puzzles come, and the team's division`, async () => {
      await signIn(page, process.env.TEAM_ID);
      const note = page.locator(".board .release-note");
      if (scheme === "light") {
        await note.waitFor();
        await expectNote(page, soon);
        assert.equal(await page.locator('[data-key="tile:arithmetic:2"]').count(), 0);
      }
      await page.locator(".board .summary", { hasText: "division students" }).waitFor();
      await expectAccessible(page, `the board (${scheme})`);
      await page.screenshot({ path: path.join(shots, `rules-board-${scheme}.png`), fullPage: true });
    });

    if (scheme === "light") {
      await step("the held puzzle opens at its time, with no reload", async () => {
        await page.locator('[data-key="tile:arithmetic:2"]').waitFor({ timeout: 40000 });
        await expectNote(page, later);
      });
    }

    await step(`${scheme}: the scoreboard ranks within a division`, async () => {
      await page.goto(base + "/#/scoreboard");
      await page.locator("table.scores").waitFor();
      const tabs = page.locator(".division-tabs button");
      assert.deepEqual(await tabs.allTextContents(), ["All", "pros", "students"]);
      assert.equal(await page.locator('.division-tabs button[aria-pressed="true"]').textContent(), "All");
      assert.deepEqual((await rows(page)).map((r) => r[0]), ["1", "2", "3"]);
      await tabs.filter({ hasText: "students" }).click();
      await page.waitForFunction(() => document.querySelectorAll("table.scores tbody tr").length === 2);
      assert.deepEqual(await rows(page), [["1", "3"], ["2", "1"]]);
      assert.equal(await page.locator("table.scores tr.self .rank").textContent(), "2");
      await expectAccessible(page, `the scoreboard of a division (${scheme})`);
      await page.screenshot({ path: path.join(shots, `rules-scoreboard-${scheme}.png`), fullPage: true });
      await tabs.filter({ hasText: "pros" }).click();
      await page.waitForFunction(() => document.querySelectorAll("table.scores tbody tr").length === 1);
      assert.deepEqual(await rows(page), [["1", "1"]]);
      await tabs.filter({ hasText: "All" }).click();
      await page.waitForFunction(() => document.querySelectorAll("table.scores tbody tr").length === 3);
    });

    await step(`${scheme}: a revoked team is told why`, async () => {
      await page.goto(base + "/");
      await page.locator("#who button", { hasText: "Sign out" }).click();
      await signIn(page, process.env.REVOKED_ID);
      await page.locator(".board .revoked-notice", { hasText: REVOKED }).waitFor();
      await expectAccessible(page, `a revoked team's board (${scheme})`);
      await page.screenshot({ path: path.join(shots, `rules-revoked-${scheme}.png`), fullPage: true });
    });
  } finally {
    await close();
  }
}

finish();
