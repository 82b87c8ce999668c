// Awkward team names, a crowded chart and a reset, in the system's chromium
// against a running veskd whose teams (set up by the caller) have long,
// blank, multi-line and shared names: names stay on one line and are cut with
// the full name on hover, blank ones show the team key, the legend says what
// it leaves out, chart labels keep their size at phone width, the board works
// by keyboard, and after a reset the sign-in form still holds the team ID.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, TEAM_ID (a registered team
// without awards), LONG_NAME, MULTI_NAME, SHARED_NAME, STATE_DIR.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { finish, launch, step } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const teamId = process.env.TEAM_ID;
const longName = process.env.LONG_NAME;
const multiName = process.env.MULTI_NAME;
const sharedName = process.env.SHARED_NAME;

// For each shown name: its text, its hover title, whether it is cut, and
// how many lines it takes.
function nameBoxes(page, selector) {
  return page.locator(selector).evaluateAll((els) => els.map((el) => {
    const lineHeight = parseFloat(getComputedStyle(el).lineHeight) || 20;
    return {
      text: el.textContent,
      title: el.getAttribute("title"),
      cut: el.scrollWidth > el.clientWidth,
      lines: Math.round(el.getBoundingClientRect().height / lineHeight),
    };
  }));
}

async function signIn(page) {
  await page.goto(base + "/");
  await page.locator("#team-id").fill(teamId);
  await page.locator(".register-form button[type=submit]").click();
  await page.locator(".board h1").waitFor();
}

const desktop = await launch();
try {
  await step("names on the scoreboard: one line, cut, full on hover, keys for blanks", async () => {
    const { page } = desktop;
    await signIn(page);
    await page.locator("#nav a", { hasText: "Scoreboard" }).click();
    await page.locator("table.scores").waitFor();
    const names = await nameBoxes(page, "table.scores .team-name");
    for (const n of names) assert.equal(n.lines, 1, JSON.stringify(n));
    const long = names.find((n) => n.title === longName);
    assert.ok(long && long.cut, "the long name is cut: " + JSON.stringify(names));
    const multi = names.find((n) => n.title === multiName);
    assert.ok(multi, "the multi-line name has its full text on hover");
    assert.equal(multi.text, multiName.replace(/\s+/g, " ").trim());
    const blanks = names.filter((n) => /^team #\d+$/.test(n.text));
    assert.equal(blanks.length, 1, JSON.stringify(names));
    const shared = names.filter((n) => n.text.startsWith(sharedName + " (team #"));
    assert.equal(shared.length, 2, JSON.stringify(names));
    await page.screenshot({ path: path.join(shots, "names-scoreboard.png"), fullPage: true });
  });

  await step("the legend says what it leaves out", async () => {
    const { page } = desktop;
    assert.equal(await page.locator(".chart svg path.line").count(), 8);
    await page.locator(".legend .rest", { hasText: "2 more teams with awards, not drawn: see the table below" })
      .waitFor();
  });

  await step("the board works by keyboard", async () => {
    const { page } = desktop;
    await page.locator("#nav a", { hasText: "Puzzles" }).focus();
    await page.keyboard.press("Enter");
    await page.locator(".board h1").waitFor();
    // Tab from the page heading to the first puzzle, open it, answer, all by keys.
    await page.locator(".board h1").focus();
    let focused = "";
    for (let i = 0; i < 10 && !focused.startsWith("tile:"); i++) {
      await page.keyboard.press("Tab");
      focused = await page.evaluate(() => document.activeElement.getAttribute("data-key") || "");
    }
    assert.equal(focused, "tile:arithmetic:1");
    await page.keyboard.press("Enter");
    await page.locator("#answer").waitFor();
    await page.locator("#answer").focus();
    await page.keyboard.type("42");
    await page.keyboard.press("Enter");
    await page.locator(".solved-panel").waitFor();
    // The focus moves from the answer box that went away to what replaced it.
    assert.equal(await page.evaluate(() => document.activeElement.className), "solved-panel");
    await page.screenshot({ path: path.join(shots, "keyboard-solved.png"), fullPage: true });
  });

  await step("after a reset the sign-in form keeps the team ID", async () => {
    const { page } = desktop;
    fs.rmSync(path.join(process.env.STATE_DIR, "initialized"));
    // The next refresh of the page (on focus) finds the team unregistered.
    for (let i = 0; i < 50 && (await page.locator(".register-form").count()) === 0; i++) {
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForTimeout(200);
    }
    await page.locator(".notice", { hasText: "not registered on this server" }).waitFor();
    assert.equal(await page.locator("#team-id").inputValue(), teamId);
    await page.screenshot({ path: path.join(shots, "after-reset.png"), fullPage: true });
  });
} finally {
  await desktop.close();
}

await step("chart labels keep their size at phone width", async () => {
  const phone = await launch({ width: 390, height: 800 });
  try {
    // The reset wiped the registration: sign up again under the same ID.
    await phone.page.goto(base + "/");
    await phone.page.locator("#team-id").fill(teamId);
    await phone.page.locator("#team-name").fill("Phone Team");
    await phone.page.locator(".register-form button[type=submit]").click();
    await phone.page.locator(".board h1").waitFor();
    // A score of its own so that the chart has a line to draw.
    await phone.page.goto(base + "/#/puzzle/arithmetic/1");
    await phone.page.locator("#answer").fill("42");
    await phone.page.keyboard.press("Enter");
    await phone.page.locator(".solved-panel").waitFor();
    await phone.page.goto(base + "/#/scoreboard");
    await phone.page.locator(".chart svg text.tick").first().waitFor();
    const heights = await phone.page.locator(".chart svg text.tick").evaluateAll((els) =>
      els.map((el) => el.getBoundingClientRect().height));
    for (const h of heights) assert.ok(h >= 10, `a chart label is ${h}px tall`);
    const names = await nameBoxes(phone.page, "#who .team-name, table.scores .team-name");
    for (const n of names) assert.equal(n.lines, 1, JSON.stringify(n));
    await phone.page.screenshot({ path: path.join(shots, "scoreboard-phone.png"), fullPage: true });
  } finally {
    await phone.close();
  }
});

finish();
