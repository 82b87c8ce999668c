// Live updates in the system's chromium: a solve made in one browser shows
// on the board of another within 2 s, without a reload and without the
// watching page polling; axe-core stays clean in light and dark. A server
// that answers the event stream 404 (one that predates it) leaves the page
// polling every 5 s, asking for the stream once.
//
// Environment: VESK_URL, CHROMIUM, WATCHER_ID and SOLVER_ID (registered
// teams without awards), and ANSWER_1 and ANSWER_2, the answers to basics 1
// and arithmetic 1.

import assert from "node:assert/strict";
import { expectAccessible, finish, launch, step } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");

async function signIn(page, id) {
  await page.goto(base + "/");
  await page.locator("#team-id").fill(id);
  await page.locator(".register-form button[type=submit]").click();
  await page.locator(".board h1").waitFor();
}

const solves = (page, cat, points) =>
  page.locator(`a.tile[data-key="tile:${cat}:${points}"] .solves`);

// Counts the page's requests for the state and for the stream.
function watch(page) {
  const seen = { state: 0, events: [] };
  page.on("request", (r) => {
    const url = new URL(r.url());
    if (url.pathname.endsWith("/state")) seen.state++;
    if (url.pathname.endsWith("/events")) seen.events.push(url.search);
  });
  return seen;
}

const watcher = await launch(undefined, "light");
const solver = await launch(undefined, "dark");
try {
  await step("a solve in one browser shows in another within 2 s, without a reload", async () => {
    const w = watcher.page;
    const seen = watch(w);
    const opened = w.waitForResponse((r) => new URL(r.url()).pathname.endsWith("/events") &&
                                      r.status() === 200);
    await signIn(w, process.env.WATCHER_ID);
    await opened;
    await signIn(solver.page, process.env.SOLVER_ID);
    await solves(w, "basics", 1).filter({ hasText: "no solves yet" }).waitFor();
    // The stream is asked for as the signed-in team, as the state is.
    assert.ok(seen.events.includes("?id=" + encodeURIComponent(process.env.WATCHER_ID)),
              JSON.stringify(seen.events));
    await w.locator("#updated", { hasText: "following live" }).waitFor();
    await w.evaluate(() => { window.sameDocument = true; });

    // Quiet: with the stream open the page does not poll.
    await w.waitForTimeout(1000);
    const before = seen.state;
    await w.waitForTimeout(6000);
    assert.equal(seen.state, before, "the page polled while its stream was open");

    const s = solver.page;
    await s.goto(base + "/#/puzzle/basics/1");
    await s.locator("#answer").fill(process.env.ANSWER_1);
    const sent = Date.now();
    await s.locator(".answer-form button").click();
    await solves(w, "basics", 1).filter({ hasText: /^1 solve$/ }).waitFor({ timeout: 2000 });
    console.log(`# the solve showed in the other browser ${Date.now() - sent} ms after it was sent`);
    assert.equal(await w.evaluate(() => window.sameDocument), true, "the page was reloaded");
    assert.ok(seen.state > before, "the state was not asked for after the event");

    await s.locator(".solved-panel", { hasText: "Solved at" }).waitFor();
    await expectAccessible(w, "the board after a live update, light");
    await expectAccessible(s, "the solved puzzle, dark");
  });
} finally {
  await watcher.close();
  await solver.close();
}

await step("a server without the stream: the page polls every 5 s", async () => {
  const browser = await launch(undefined, "dark");
  try {
    const p = browser.page;
    const seen = watch(p);
    await p.route("**/events*", (route) => route.fulfill({ status: 404, contentType: "text/plain",
                                                         body: "404 page not found\n" }));
    await signIn(p, process.env.WATCHER_ID);
    const response = await fetch(`${base}/answer`, {
      method: "POST",
      body: new URLSearchParams({ id: process.env.SOLVER_ID, cat: "arithmetic", points: "1",
                                  answer: process.env.ANSWER_2 }),
    });
    assert.equal((await response.json()).status, "success");
    const polls = seen.state;
    await solves(p, "arithmetic", 1).filter({ hasText: /^1 solve$/ }).waitFor({ timeout: 8000 });
    assert.ok(seen.state > polls);
    await p.waitForTimeout(5500);
    assert.ok(seen.state >= polls + 2, `${seen.state - polls} polls`);
    assert.doesNotMatch(await p.locator("#updated").textContent(), /live/);
    // Once for the page before signing in, once for the team: never again.
    assert.deepEqual(seen.events, ["", "?id=" + encodeURIComponent(process.env.WATCHER_ID)]);
    await expectAccessible(p, "the board kept by polling, dark");
  } finally {
    await browser.close();
  }
});

finish();
