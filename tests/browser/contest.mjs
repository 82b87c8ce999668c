// Plays one team's contest in the system's chromium against a running veskd
// serving the packed example contest: sign in, board (solve counts, first
// solvers, "more to come"), puzzles, files, a wrong and a right answer, the
// puzzle shown as solved, an answer sent again once the server is back, the
// next puzzle, the scoreboard, and hostile team names shown as text. Exits
// non-zero at the first failed check.
//
// Environment: VESK_URL (the contest's base URL), CHROMIUM (the browser),
// SHOT_DIR (where screenshots go), TEAM_ID, XSS_TEAM_ID, XSS_NAME.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { finish, launch, step } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const teamId = process.env.TEAM_ID;
const xssTeamId = process.env.XSS_TEAM_ID;
const xssName = process.env.XSS_NAME;

async function signIn(page, id, name) {
  await page.goto(base + "/");
  await page.locator("#team-id").fill(id);
  await page.locator("#team-name").fill(name);
  await page.locator(".register-form button[type=submit]").click();
  await page.locator(".board h1").waitFor();
}

function tile(page, category, points) {
  return page.locator(`a.tile[data-key="tile:${category}:${points}"]`);
}

async function tileLabels(page, category) {
  const section = page.locator(`section.category[aria-label="${category}"]`);
  return section.locator(".tile").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("aria-label")));
}

// The labels once the page's state has caught up with the server (an award
// reaches the points log a moment after it is accepted): refreshes on focus
// until they match or time runs out, then compares.
async function expectTileLabels(page, category, want) {
  for (let i = 0; i < 40; i++) {
    if (JSON.stringify(await tileLabels(page, category)) === JSON.stringify(want)) return;
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(250);
  }
  assert.deepEqual(await tileLabels(page, category), want);
}

async function noInjectedMarkup(page) {
  const injected = await page.evaluate(() => document.querySelectorAll('img[src="x"], [onerror]').length);
  assert.equal(injected, 0, "a team name was inserted as markup");
}

const { page, close } = await launch();
try {
  await step("sign in with a new team and see the board", async () => {
    await page.goto(base + "/");
    await page.locator(".register-form").waitFor();
    await signIn(page, teamId, "Browser Team");
    await assert.doesNotReject(page.locator("#who .team-name", { hasText: "Browser Team" }).waitFor());
    const categories = await page.locator("section.category h2 .name").allTextContents();
    assert.deepEqual(categories, ["arithmetic", "basics", "ciphers", "generated"]);
    assert.deepEqual(await tileLabels(page, "basics"), ["basics, 1 point, no solves yet"]);
    // Another team solved generated 1 first; the board says so, name as text.
    assert.deepEqual(await tileLabels(page, "generated"),
      [`generated, 1 point, 1 solve, first by ${xssName}`, "generated, 2 points, no solves yet"]);
    assert.equal(await tile(page, "generated", 1).locator(".first .team-name").textContent(), xssName);
    // Every category can still open more puzzles: each says so, and no badge is left.
    assert.equal(await page.locator(".tiles .more", { hasText: "more to come" }).count(), 4);
    assert.equal(await page.locator(".badge").count(), 0);
    // The operators' messages are HTML.
    await page.locator("#messages b#operator-markup", { hasText: "Hints" }).waitFor();
  });

  await step("open a puzzle by keyboard and answer wrongly, then rightly", async () => {
    await tile(page, "basics", 1).focus();
    await page.keyboard.press("Enter");
    await page.locator(".puzzle-body h1", { hasText: "Welcome" }).waitFor();
    assert.equal(await page.locator("#answer").getAttribute("placeholder"), "two words, lower case");
    assert.match(await page.locator(".authors").textContent(), /Ada Example/);
    await page.locator("#answer").fill("Open Sesame");
    await page.keyboard.press("Enter");
    await page.locator(".result.fail", { hasText: "Incorrect answer" }).waitFor();
    await page.locator("#answer").fill("open sesame");
    await page.locator(".answer-form button").click();
    // The form gives way to the solved puzzle, with the time.
    await page.locator(".solved-panel", { hasText: /Solved at \d\d:\d\d:\d\d/ }).waitFor();
    assert.equal(await page.locator(".answer-form").count(), 0);
    await page.locator(".solved-note", { hasText: "solved this puzzle at" }).waitFor();
    await page.screenshot({ path: path.join(shots, "puzzle-solved.png"), fullPage: true });
    await page.locator("a.next", { hasText: "2 points" }).click();
    await page.locator(".puzzle h1 .points", { hasText: "2 points" }).waitFor();
  });

  await step("a solved puzzle shows as solved on a later visit too", async () => {
    await page.goto(base + "/#/puzzle/basics/1");
    await page.reload();
    await page.locator(".solved-panel", { hasText: "Solved at" }).waitFor();
    assert.equal(await page.locator(".answer-form").count(), 0);
    await page.goto(base + "/#/puzzle/basics/2");
    await page.locator(".puzzle h1 .points", { hasText: "2 points" }).waitFor();
  });

  await step("download an attachment; the one the body shows inline is not listed", async () => {
    await page.locator(".files a").first().waitFor();
    const links = await page.locator(".files a").allTextContents();
    assert.deepEqual(links, ["notes.txt"]);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.locator(".files a", { hasText: "notes.txt" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "notes.txt");
    const text = fs.readFileSync(await download.path(), "utf8");
    assert.match(text, /^Shopping list/);
    const image = page.locator(".puzzle-body img");
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await image.elementHandle());
    await page.screenshot({ path: path.join(shots, "puzzle.png"), fullPage: true });
  });

  await step("an answer sent while the server is down is sent again by itself", async () => {
    await page.route("**/answer", (route) => route.abort("connectionrefused"));
    await page.locator("#answer").fill("imagination");
    await page.keyboard.press("Enter");
    await page.locator(".result.fail", { hasText: /cannot be reached; trying again in \d+ s/ }).waitFor();
    await page.screenshot({ path: path.join(shots, "answer-retrying.png"), fullPage: true });
    await page.unroute("**/answer");
    await page.locator(".solved-panel", { hasText: "Solved at" }).waitFor({ timeout: 15000 });
  });

  await step("the board marks the solved puzzle and shows the next one", async () => {
    await page.locator("#nav a", { hasText: "Puzzles" }).click();
    await page.locator(".board h1").waitFor();
    await expectTileLabels(page, "basics", [
      "basics, 1 point, solved, 1 solve, first by Browser Team",
      "basics, 2 points, solved, 1 solve, first by Browser Team",
      "basics, 3 points, no solves yet"]);
    assert.match(await page.locator(".summary").textContent(), /3 points · rank 1 of 2/);
    await page.screenshot({ path: path.join(shots, "board.png"), fullPage: true });
  });

  await step("a puzzle's own script runs on its page", async () => {
    await tile(page, "ciphers", 1).click();
    await page.locator("#caesar-output", { hasText: "SXCCOH" }).waitFor();
    await page.locator("#caesar-shift").fill("3");
    await page.locator("#caesar-output", { hasText: "PUZZLE" }).waitFor();
  });

  await step("the scoreboard ranks the teams and shows names as text", async () => {
    await page.locator("#nav a", { hasText: "Scoreboard" }).click();
    await page.locator("table.scores").waitFor();
    const rows = await page.locator("table.scores tbody tr").evaluateAll((trs) =>
      trs.map((tr) => [
        tr.cells[0].textContent, tr.cells[1].querySelector(".team-name").textContent,
        tr.cells[2].textContent, tr.classList.contains("self")]));
    // Equal totals: the team that reached its total first ranks higher.
    assert.deepEqual(rows, [["1", "Browser Team", "3", true], ["2", xssName, "1", false]]);
    assert.equal(await page.locator(".chart svg path.line").count(), 2);
    const legend = await page.locator(".legend li").allTextContents();
    assert.deepEqual(legend, ["Browser Team", xssName]);
    await noInjectedMarkup(page);
    await page.screenshot({ path: path.join(shots, "scoreboard.png"), fullPage: true });
  });

  await step("a puzzle that is not open says so", async () => {
    await page.goto(base + "/#/puzzle/ciphers/2");
    await page.locator(".puzzle .error", { hasText: "not open to your team" }).waitFor();
    assert.equal(await page.locator(".answer-form").count(), 0);
  });

  await step("an unreachable server is reported and the report clears", async () => {
    await page.route("**/state", (route) => route.abort("connectionrefused"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator("#banner", { hasText: "cannot be reached" }).waitFor();
    await page.unroute("**/state");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.locator("#banner").waitFor({ state: "hidden" });
  });
} finally {
  await close();
}

await step("signing in again with a registered ID keeps the team", async () => {
  const phone = await launch({ width: 390, height: 800 });
  try {
    await signIn(phone.page, teamId, "Another Name");
    await phone.page.locator(".notice", { hasText: "registered before" }).waitFor();
    await phone.page.locator("#who .team-name", { hasText: "Browser Team" }).waitFor();
    await phone.page.screenshot({ path: path.join(shots, "board-phone.png"), fullPage: true });
  } finally {
    await phone.close();
  }
});

await step("a hostile team name shows as text on the board", async () => {
  const other = await launch();
  try {
    await other.page.goto(base + "/");
    await other.page.locator("#team-id").fill(xssTeamId);
    await other.page.locator(".register-form button[type=submit]").click();
    await other.page.locator(".board h1").waitFor();
    assert.equal(await other.page.locator("#who .team-name").textContent(), xssName);
    assert.match(await other.page.locator(".summary").textContent(), /1 point · rank 2 of 2/);
    await noInjectedMarkup(other.page);
  } finally {
    await other.close();
  }
});

finish();
