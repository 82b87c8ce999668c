// Plays one team's contest in the system's chromium against a running veskd
// serving the packed example contest: sign in, board, puzzles, files, a wrong
// and a right answer, the next puzzle, the scoreboard, and hostile team names
// shown as text. Exits non-zero at the first failed check.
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

async function tileLabels(page, category) {
  const section = page.locator(`section.category[aria-label="${category}"]`);
  return section.locator(".tile").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("aria-label")));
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
    assert.deepEqual(await tileLabels(page, "basics"), ["basics, 1 point"]);
    // The operators' messages are HTML.
    await page.locator("#messages b#operator-markup", { hasText: "Hints" }).waitFor();
  });

  await step("open a puzzle by keyboard and answer wrongly, then rightly", async () => {
    await page.locator('a.tile[aria-label="basics, 1 point"]').focus();
    await page.keyboard.press("Enter");
    await page.locator(".puzzle-body h1", { hasText: "Welcome" }).waitFor();
    assert.equal(await page.locator("#answer").getAttribute("placeholder"), "two words, lower case");
    assert.match(await page.locator(".authors").textContent(), /Ada Example/);
    await page.locator("#answer").fill("Open Sesame");
    await page.keyboard.press("Enter");
    await page.locator(".result.fail", { hasText: "Incorrect answer" }).waitFor();
    await page.locator("#answer").fill("open sesame");
    await page.locator(".answer-form button").click();
    await page.locator(".result.ok", { hasText: "1 points awarded in basics" }).waitFor();
    await page.locator(".solved-note").waitFor();
    await page.locator("a.next", { hasText: "2 points" }).click();
    await page.locator(".puzzle h1 .points", { hasText: "2 points" }).waitFor();
  });

  await step("download an attachment and show a hidden one inline", async () => {
    const links = await page.locator(".files a").allTextContents();
    assert.deepEqual(links, ["notes.txt", "map.svg"]);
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

  await step("the board marks the solved puzzle and shows the next one", async () => {
    await page.locator("#nav a", { hasText: "Puzzles" }).click();
    await page.locator(".board h1").waitFor();
    assert.deepEqual(await tileLabels(page, "basics"), ["basics, 1 point, solved", "basics, 2 points"]);
    assert.match(await page.locator(".summary").textContent(), /1 point · rank 2 of 2/);
    await page.screenshot({ path: path.join(shots, "board.png"), fullPage: true });
  });

  await step("a puzzle's own script runs on its page", async () => {
    await page.locator('a.tile[aria-label="ciphers, 1 point"]').click();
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
    assert.deepEqual(rows, [["1", xssName, "1", false], ["2", "Browser Team", "1", true]]);
    assert.equal(await page.locator(".chart svg path.line").count(), 2);
    const legend = await page.locator(".legend li").allTextContents();
    assert.deepEqual(legend, [xssName, "Browser Team"]);
    await noInjectedMarkup(page);
    await page.screenshot({ path: path.join(shots, "scoreboard.png"), fullPage: true });
  });

  await step("a puzzle that is not open says so", async () => {
    await page.goto(base + "/#/puzzle/basics/3");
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
    assert.match(await other.page.locator(".summary").textContent(), /1 point · rank 1 of 2/);
    await noInjectedMarkup(other.page);
  } finally {
    await other.close();
  }
});

finish();
