// The organiser's console in the system's chromium: a wrong token, signing
// in, a solve that shows up without a reload, a hostile team name shown as
// text, typing kept while the actions page loads its files, a broadcast seen in
// the contest client, a freeze set and lifted, and every page at desktop and
// phone width. Exits non-zero at the first failed check.
//
// Environment: CONSOLE_URL, VESK_URL (the contest), CHROMIUM, SHOT_DIR, TOKEN,
// TEAM_ID (a registered team that scores during the test), WATCHER_ID (a
// team that signs in to the contest client to see the broadcast), XSS_NAME, ANSWER (the
// answer to basics 1).

import assert from "node:assert/strict";
import path from "node:path";
import { expectAccessible, finish, launch, problems, step } from "./lib.mjs";

const consoleUrl = process.env.CONSOLE_URL.replace(/\/$/, "");
const contest = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;

async function answer(teamId, cat, points, text) {
  const body = new URLSearchParams({ id: teamId, cat, points: String(points), answer: text });
  const res = await fetch(`${contest}/answer`, { method: "POST", body });
  return res.json();
}

const { page, close } = await launch(undefined, "light", { bypassCSP: true });
// The console asks before every action: those questions are accepted, any
// other dialog (an alert a hostile name might raise) is a fault.
page.removeAllListeners("dialog");
page.on("dialog", async (dialog) => {
  if (dialog.type() === "confirm") {
    await dialog.accept();
  } else {
    problems.push(`a dialog opened: ${dialog.message()}`);
    await dialog.dismiss();
  }
});

async function noInjectedMarkup() {
  const injected = await page.evaluate(() => document.querySelectorAll('img[src="x"], [onerror]').length);
  assert.equal(injected, 0, "a team name was inserted as markup");
}

try {
  await step("a wrong token is refused, the right one signs in", async () => {
    await page.goto(consoleUrl + "/");
    await page.locator("#token").fill("not the token");
    await page.locator("#sign-in button[type=submit]").click();
    await page.locator("#sign-in-error", { hasText: "Wrong token" }).waitFor();
    await page.locator("#token").fill(process.env.TOKEN);
    await page.locator("#sign-in button[type=submit]").click();
    await page.locator("#overview-facts").waitFor();
    await page.screenshot({ path: path.join(shots, "console-overview.png"), fullPage: true });
  });

  await step("a solve shows on the teams page without a reload", async () => {
    await page.locator('nav a[href="#teams"]').click();
    const row = page.locator("#teams tbody tr", { hasText: process.env.TEAM_ID });
    await row.waitFor();
    assert.equal(await row.locator("td").nth(4).textContent(), "0");
    const got = await answer(process.env.TEAM_ID, "basics", 1, process.env.ANSWER);
    assert.equal(got.status, "success", JSON.stringify(got));
    await page.locator("#teams tbody tr", { hasText: process.env.TEAM_ID })
      .locator("td").nth(4).filter({ hasText: /^1$/ }).waitFor({ timeout: 15000 });
    await page.locator("#teams tbody td", { hasText: process.env.XSS_NAME }).first().waitFor();
    await noInjectedMarkup();
    await page.screenshot({ path: path.join(shots, "console-teams.png"), fullPage: true });
  });

  await step("the puzzles and submissions pages", async () => {
    await page.locator('nav a[href="#puzzles"]').click();
    await page.locator("#puzzles h3", { hasText: "basics" }).waitFor();
    await page.screenshot({ path: path.join(shots, "console-puzzles.png"), fullPage: true });
    await page.locator('nav a[href="#submissions"]').click();
    await page.locator("#submissions tbody tr").first().waitFor();
    await page.screenshot({ path: path.join(shots, "console-submissions.png"), fullPage: true });
  });

  await step("text typed while the actions page loads its files is kept", async () => {
    // The page's first visit asks for messages.html; its answer is held back
    // until the operator has typed, as a slow link would.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let asked;
    const seen = new Promise((resolve) => { asked = resolve; });
    const messagesFile = (url) => url.pathname.endsWith("/api/file") &&
      url.searchParams.get("name") === "messages.html";
    await page.route(messagesFile, async (route) => {
      asked();
      await held;
      await route.continue();
    });
    await page.locator('nav a[href="#actions"]').click();
    await seen;
    await page.locator("#broadcast-text").fill("typed before the file came");
    // The rule file is asked for once messages.html and hours are in place.
    const rulesAsked = page.waitForRequest((request) => {
      const url = new URL(request.url());
      return url.pathname.endsWith("/api/file") && url.searchParams.get("name") === "release";
    });
    release();
    await rulesAsked;
    await page.unroute(messagesFile);
    assert.notEqual(await page.locator("#hours-text").inputValue(), "", "hours was not loaded");
    assert.equal(await page.locator("#broadcast-text").inputValue(), "typed before the file came");
  });

  await step("a broadcast reaches the contest client", async () => {
    await page.locator('nav a[href="#actions"]').click();
    await page.locator("#broadcast-text").fill('<p id="from-console">Lunch is served</p>');
    await page.locator("#broadcast button[type=submit]").click();
    await page.locator("#action-result", { hasText: "Broadcast." }).waitFor();
    const player = await page.context().newPage();
    await player.goto(contest + "/");
    await player.locator("#team-id").fill(process.env.WATCHER_ID);
    await player.locator("#team-name").fill("Watchers");
    await player.locator(".register-form button[type=submit]").click();
    await player.locator(".board h1").waitFor();
    // The client shows the messages of its next /state; a loaded machine may take a while.
    await player.locator("#messages #from-console", { hasText: "Lunch is served" })
      .waitFor({ timeout: 30000 });
    await player.close();
  });

  await step("freeze the scoreboard and lift the freeze", async () => {
    await page.locator("#freeze-time").fill("2030-01-01T16:00:00Z");
    await page.locator("#freeze button[type=submit]").click();
    await page.locator("#contest-state", { hasText: "frozen from 2030-01-01T16:00:00Z" }).waitFor();
    await page.locator("#unfreeze").click();
    await page.locator("#action-result", { hasText: "Freeze lifted." }).waitFor();
    await page.waitForFunction(() => !document.getElementById("contest-state").textContent.includes("frozen"));
    await page.screenshot({ path: path.join(shots, "console-actions.png"), fullPage: true });
  });

  await step("the audit page lists the actions, newest first", async () => {
    await page.locator('nav a[href="#audit"]').click();
    const first = page.locator("#audit tbody tr").first();
    await first.locator("td", { hasText: "unfreeze" }).waitFor();
    await page.screenshot({ path: path.join(shots, "console-audit.png"), fullPage: true });
  });

  await step("revoking a team takes it off the contest's scoreboard", async () => {
    await page.locator('nav a[href="#teams"]').click();
    await page.locator("#teams tbody button", { hasText: process.env.TEAM_ID }).click();
    await page.locator("#team-detail-heading", { hasText: process.env.TEAM_ID }).waitFor();
    await page.locator("#revoke").click();
    await page.locator("#action-result", { hasText: "Revoked" }).waitFor();
    const feed = async () => (await (await fetch(`${contest}/ctftime.json`)).json()).standings;
    for (let i = 0; i < 60 && (await feed()).some((s) => s.team === "Live Scorers"); i++) {
      await page.waitForTimeout(100);
    }
    assert.ok(!(await feed()).some((s) => s.team === "Live Scorers"), "the revoked team still ranks");
    await page.locator("#team-revoked", { hasText: "revoked" }).waitFor();
    await page.locator("#restore").click();
    await page.locator("#action-result", { hasText: "Restored" }).waitFor();
  });

  await step("every page passes axe in light and dark", async () => {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const name of ["overview", "teams", "puzzles", "submissions", "actions", "audit"]) {
        await page.locator(`nav a[href="#${name}"]`).click();
        await page.locator(`#page-${name}`).waitFor();
        await expectAccessible(page, `the console's ${name} page (${scheme})`);
      }
    }
    await page.emulateMedia({ colorScheme: "light" });
  });

  await step("every page fits a phone", async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    for (const name of ["overview", "teams", "puzzles", "submissions", "actions", "audit"]) {
      await page.locator(`nav a[href="#${name}"]`).click();
      await page.locator(`#page-${name}`).waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 1, `the ${name} page is wider than the phone by ${overflow} px`);
      await page.screenshot({ path: path.join(shots, `console-${name}-phone.png`), fullPage: true });
    }
    await noInjectedMarkup();
  });
} finally {
  await close();
}
finish();
