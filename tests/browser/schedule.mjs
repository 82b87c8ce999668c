// The contest clock in the system's chromium: a start countdown, an end
// countdown, the paused notice while the contest is suspended (an answer
// still accepted), and the frozen scoreboard. The script steers the contest
// by writing the state directory's files, as an operator does.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, STATE_DIR, TEAM_ID.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { finish, launch, step } from "./lib.mjs";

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
async function serverSchedule(done) {
  for (let i = 0; i < 100; i++) {
    const s = await (await fetch(base + "/schedule")).json();
    if (done(s)) return s;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the server's schedule never reached the expected state");
}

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
    await page.locator(".solved-panel", { hasText: "1 point awarded to your team" }).waitFor();
    assert.equal(await page.locator("#clock").textContent(), PAUSED);
    await page.screenshot({ path: path.join(shots, "paused.png"), fullPage: true });
    fs.renameSync(path.join(stateDir, "enabled.off"), path.join(stateDir, "enabled"));
    await serverSchedule((s) => s.Enabled);
  });

  await step("the scoreboard says frozen once the freeze time has passed", async () => {
    await page.goto(base + "/#/scoreboard");
    await page.locator("table.scores").waitFor();
    assert.equal(await page.locator(".scoreboard h1 .frozen-badge").isVisible(), false);
    writeState("freeze", stamp(-30) + "\n");
    await serverSchedule((s) => s.Freeze !== null);
    await page.reload();
    await page.locator(".scoreboard h1 .frozen-badge", { hasText: "frozen" }).waitFor({ state: "visible" });
    await page.screenshot({ path: path.join(shots, "frozen.png"), fullPage: true });
  });
} finally {
  await close();
}

finish();
