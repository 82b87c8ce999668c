// The contest clock in the system's chromium: a start countdown, an end
// countdown, the paused notice while the contest is suspended (an answer
// still accepted), and the frozen scoreboard. The script steers the contest
// by writing the state directory's files, as an operator does.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, STATE_DIR, TEAM_ID.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { finish, launch, step, waitForSchedule } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const stateDir = process.env.STATE_DIR;
const teamId = process.env.TEAM_ID;
const PAUSED = "paused: answers are kept and scored when the contest resumes";

function stamp(offsetSeconds) {
  return new Date(Date.now() + offsetSeconds * 1000).toISOString().replace(/\.\d+Z$/, "Z");
}

function writeState(name, text) {
  fs.writeFileSync(path.join(stateDir, name), text);
}

// Waits until the server's own schedule satisfies done.
const serverSchedule = (done) => waitForSchedule(base, done);

const { page, close } = await launch();
try {
  await step("a contest that starts in two hours counts down to its start", async () => {
    writeState("hours", `- ${stamp(-60)}\n+ ${stamp(7200)}\n- ${stamp(14400)}\n`);
    await serverSchedule((s) => !s.Enabled);
    await page.goto(base + "/");
    await page.locator("#team-id").fill(teamId);
    await page.locator(".register-form button[type=submit]").click();
    await page.locator(".board h1").waitFor();
    const clock = page.locator("#clock.starts");
    await clock.waitFor();
    assert.match(await clock.textContent(), /^Starts in (1:59:[0-5]\d|2:00:00)$/);
    // The countdown runs on without asking the server.
    const before = await clock.textContent();
    await page.waitForFunction((t) => document.querySelector("#clock").textContent !== t, before);
    await page.screenshot({ path: path.join(shots, "countdown.png"), fullPage: true });
  });

  await step("a running contest counts down to its end", async () => {
    writeState("hours", `+ ${stamp(-60)}\n- ${stamp(3600)}\n`);
    await serverSchedule((s) => s.Enabled);
    await page.reload();
    const clock = page.locator("#clock.ends");
    await clock.waitFor();
    assert.match(await clock.textContent(), /^Ends in (59:[0-5]\d|1:00:00)$/);
  });

  await step("a suspended contest says answers are kept, and still takes them", async () => {
    fs.renameSync(path.join(stateDir, "enabled"), path.join(stateDir, "enabled.off"));
    await serverSchedule((s) => !s.Enabled);
    await page.goto(base + "/#/puzzle/basics/1");
    await page.reload();
    await page.locator("#clock.paused", { hasText: PAUSED }).waitFor();
    await page.locator("#answer").fill("open sesame");
    await page.locator(".answer-form button").click();
    // Accepted, but not scored until the contest resumes: the page says so
    // (it used to say "1 point awarded") and the board marks the tile pending,
    // also after a reload.
    await page.locator(".solved-panel.pending",
      { hasText: "Accepted: it will be scored when the contest resumes" }).waitFor();
    assert.equal(await page.locator(".answer-form").count(), 0);
    assert.equal(await page.locator("#clock").textContent(), PAUSED);
    await page.screenshot({ path: path.join(shots, "paused.png"), fullPage: true });
    await page.goto(base + "/#/");
    await page.reload();
    const tile = page.locator('a.tile[data-key="tile:basics:1"]');
    await page.locator('a.tile.pending[data-key="tile:basics:1"]').waitFor();
    assert.equal(await tile.getAttribute("aria-label"),
      "basics, 1 point, accepted, pending, no solves yet");
    await page.screenshot({ path: path.join(shots, "paused-board.png"), fullPage: true });
    fs.renameSync(path.join(stateDir, "enabled.off"), path.join(stateDir, "enabled"));
    await serverSchedule((s) => s.Enabled);
    // Once the award is merged the tile is solved, and no longer pending.
    for (let i = 0; i < 50 && !(await tile.getAttribute("class")).includes("solved"); i++) {
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForTimeout(200);
    }
    assert.equal(await tile.getAttribute("class"), "tile solved");
    await page.goto(base + "/#/puzzle/basics/1");
    await page.locator(".solved-panel", { hasText: "1 point awarded to your team" }).waitFor();
    assert.equal(await page.locator(".solved-panel.pending").count(), 0);
  });

  await step("the scoreboard says frozen once the freeze time has passed", async () => {
    await page.goto(base + "/#/scoreboard");
    await page.locator("table.scores").waitFor();
    assert.equal(await page.locator(".scoreboard h1 .frozen-badge").isVisible(), false);
    writeState("freeze", stamp(-30) + "\n");
    const { Freeze: freeze } = await serverSchedule((s) => s.Freeze !== null);
    await page.reload();
    await page.locator(".scoreboard h1 .frozen-badge", { hasText: "frozen" }).waitFor({ state: "visible" });
    // The badge says since when, in the page's own time zone.
    const [hours, minutes] = await page.evaluate((t) => {
      const d = new Date(t * 1000);
      return [d.getHours(), d.getMinutes()];
    }, freeze);
    const mm = String(minutes).padStart(2, "0");
    const clock = new RegExp(`^frozen since 0?(${hours}|${hours % 12 || 12}):${mm}`);
    await page.waitForFunction((re) => new RegExp(re).test(document.querySelector(".frozen-badge").textContent),
      clock.source);
    await page.screenshot({ path: path.join(shots, "frozen.png"), fullPage: true });
  });
} finally {
  await close();
}

finish();
