// A contest of 300 teams in the system's chromium, as a player sees it on a
// desktop and on a phone, in the light and the dark colour scheme: axe-core
// over every page, screenshots of each; the sign-in form's bound and advice;
// the contest's title; first solvers cut to fit their tiles; attachments
// fetched without the team ID in any address; the answer form (trimmed
// answers, counted wrong answers, the team's shared limit counted down); the
// state poll with its validator; and the scoreboard's search, own row, time
// axis and columns at phone width. The caller lays out the contest (see
// test_browser.py) and serves it with -answer-limit 3/1m.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, STATE_DIR, TEAM_ID (a registered
// team with two awards), RIVAL_ID (a registered team without awards),
// FRESH_ID (an issued, unregistered ID), LEADER_NAME, XSS_NAME, TEAMS (how
// many teams the scoreboard lists: those with awards).

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { expectAccessible, finish, launch, step, waitForSchedule } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const stateDir = process.env.STATE_DIR;
const teamId = process.env.TEAM_ID;
const rivalId = process.env.RIVAL_ID;
const freshId = process.env.FRESH_ID;
const leaderName = process.env.LEADER_NAME;
const xssName = process.env.XSS_NAME;
const teams = Number(process.env.TEAMS);
const TITLE = "Winter Hunt 2027";
const PHONE = { width: 390, height: 800 };
// A 1x1 PNG.
const DOT = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

async function post(route, fields) {
  const response = await fetch(`${base}/${route}`, { method: "POST", body: new URLSearchParams(fields) });
  return response.json();
}

// Waits until the server's own schedule satisfies done.
const serverSchedule = (done) => waitForSchedule(base, done);

async function signIn(page) {
  await page.goto(base + "/");
  await page.locator("#team-id").fill(teamId);
  await page.locator(".register-form button[type=submit]").click();
  await page.locator(".board h1").waitFor();
}

async function shot(page, name, fullPage = false) {
  await page.screenshot({ path: path.join(shots, name), fullPage });
}

// The x of each line's last rise and the plot's right edge, in SVG units.
function chartEdges(page) {
  return page.locator(".chart svg").evaluate((chart) => {
    const plot = chart.querySelector("rect.plot");
    const right = Number(plot.getAttribute("x")) + Number(plot.getAttribute("width"));
    const rises = [...chart.querySelectorAll("path.line")].map((p) =>
      Math.max(...[...p.getAttribute("d").matchAll(/H([\d.]+)V/g)].map((m) => Number(m[1]))));
    return { right, lastRise: Math.max(...rises) };
  });
}

// The x-axis labels' boxes, left to right.
function timeLabels(page) {
  return page.locator(".chart svg").evaluate((chart) => {
    const plot = chart.querySelector("rect.plot").getBoundingClientRect();
    return [...chart.querySelectorAll("text.tick")]
      .map((t) => t.getBoundingClientRect())
      .filter((r) => r.top >= plot.bottom - 1)
      .map((r) => ({ left: r.left, right: r.right }))
      .sort((a, b) => a.left - b.left);
  });
}

function inViewport(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
  });
}

const desktop = await launch();
const { page } = desktop;
try {
  await step("sign-in: the name's bound, advice on a wrong team ID", async () => {
    await page.goto(base + "/");
    const name = page.locator("#team-name");
    assert.equal(await name.getAttribute("maxlength"), "100");
    assert.match(await page.locator("#team-name-help").textContent(), /at most 100 characters/);
    await name.focus();
    await page.keyboard.type("n".repeat(105));
    assert.equal((await name.inputValue()).length, 100);
    await page.locator("#team-id").fill("no-such-team");
    await page.locator(".register-form button[type=submit]").click();
    await page.locator(".register-form .result.fail", {
      hasText: "Team ID not found in list of valid Team IDs. Check it for typos (it must match exactly), or ask the organisers.",
    }).waitFor();
    await expectAccessible(page, "the sign-in page, light");
    await shot(page, "signin-desktop-light.png");
  });

  await step("the contest's title from the state directory, else the page's own", async () => {
    await signIn(page);
    assert.equal(await page.locator(".top .brand").textContent(), "Puzzle contest");
    fs.writeFileSync(path.join(stateDir, "title"), TITLE + "\n");
    await serverSchedule((s) => s.Title === TITLE);
    await page.reload();
    await page.locator(".top .brand", { hasText: TITLE }).waitFor();
    assert.equal(await page.title(), TITLE);
  });

  await step("the board at 300 teams: first solvers cut to fit their tiles", async () => {
    await page.locator(".board h1").waitFor();
    const firsts = await page.locator(".tile .first .team-name").evaluateAll((els) => els.map((el) => {
      const tile = el.closest(".tile").getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return { text: el.textContent, cut: el.scrollWidth > el.clientWidth, inside: box.right <= tile.right - 2 };
    }));
    assert.ok(firsts.length >= 4, JSON.stringify(firsts));
    for (const f of firsts) {
      assert.equal(f.text, leaderName);
      assert.ok(f.cut && f.inside, JSON.stringify(f));
    }
    await expectAccessible(page, "the board, light");
    await shot(page, "board-desktop-light.png", true);
  });

  await step("attachments are fetched with the team ID in the body, never in a link", async () => {
    const asked = [];
    page.on("request", (r) => {
      if (r.url().includes("/content/")) asked.push({ url: r.url(), method: r.method(), body: r.postData() || "" });
    });
    await page.goto(base + "/#/puzzle/basics/2");
    await page.locator(".files a", { hasText: "notes.txt" }).waitFor();
    const hrefs = await page.locator(".puzzle-content a[href]").evaluateAll((as) => as.map((a) => a.href));
    assert.ok(hrefs.length > 0);
    for (const href of hrefs) assert.doesNotMatch(href, /[?&](id|pid)=/, href);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.locator(".files a", { hasText: "notes.txt" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "notes.txt");
    assert.match(fs.readFileSync(await download.path(), "utf8"), /^Shopping list/);
    const fetched = asked.filter((a) => a.url.includes("/notes.txt"));
    assert.deepEqual(fetched.map((a) => [a.method, new URL(a.url).search]), [["POST", ""]]);
    assert.equal(new URLSearchParams(fetched[0].body).get("id"), teamId);
    // The inline SVG keeps its address with the query; it still shows.
    const map = page.locator(".puzzle-body img");
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await map.elementHandle());
    await expectAccessible(page, "a puzzle, light");
    await shot(page, "puzzle-desktop-light.png", true);

    // A raster image in a body is shown from a blob fetched the same way.
    await page.route("**/content/basics/3/puzzle.json", (route) => route.fulfill({
      contentType: "application/json",
      body: JSON.stringify({ Pre: { Body: '<p><img src="dot.png" alt="a dot"></p>', Authors: [] } }),
    }));
    await page.route("**/content/basics/3/dot.png", (route) => route.fulfill({ contentType: "image/png", body: DOT }));
    await page.goto(base + "/#/puzzle/basics/3");
    const dot = page.locator(".puzzle-body img");
    await page.waitForFunction((img) => img.src.startsWith("blob:") && img.complete && img.naturalWidth === 1,
      await dot.elementHandle());
    const dots = asked.filter((a) => a.url.includes("/dot.png"));
    assert.deepEqual(dots.map((a) => [a.method, new URL(a.url).search]), [["POST", ""]]);
    await page.unroute("**/content/basics/3/puzzle.json");
    await page.unroute("**/content/basics/3/dot.png");
  });

  await step("the scoreboard at 300 teams: search, own row, time axis", async () => {
    await page.goto(base + "/#/scoreboard");
    await page.locator("table.scores").waitFor();
    const rows = page.locator("table.scores tbody tr");
    assert.equal(await rows.count(), teams);
    await expectAccessible(page, "the scoreboard, light");
    await shot(page, "scoreboard-desktop-light.png");

    // Search narrows the table by name, in any letter case, and says how far.
    await page.locator("#team-search").fill("team 12");
    await page.locator("#team-search-count", { hasText: `of ${teams} teams` }).waitFor();
    const found = await page.locator("table.scores tbody .team-name").allTextContents();
    assert.ok(found.length >= 10 && found.length < 20, JSON.stringify(found));
    for (const name of found) assert.match(name, /^Team 12/);
    assert.equal(await page.locator("#team-search-count").textContent(), `${found.length} of ${teams} teams`);
    await page.locator("#team-search").fill("<img");
    await page.waitForFunction(() => document.querySelectorAll("table.scores tbody tr").length === 1);
    assert.equal(await page.locator("table.scores tbody .team-name").textContent(), xssName);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], [onerror]').length), 0);
    await page.locator("#team-search").fill("nobody has this name");
    await page.locator(".scoreboard .empty", { hasText: "No team name holds this text." }).waitFor();

    // The jump clears a search that hides the team's own row and goes to it.
    await page.locator(".table-tools .jump").click();
    const self = page.locator("table.scores tr.self");
    await self.waitFor();
    assert.equal(await rows.count(), teams);
    assert.equal(await page.locator("#team-search").inputValue(), "");
    assert.equal(await page.evaluate(() => document.activeElement.matches("tr.self")), true);
    // (The row's cells are what sticks; the row keeps its place.)
    const cell = self.locator("td.team");
    assert.equal(await inViewport(cell), true);
    // The own row stays in sight at the top of the page and at its end.
    for (const y of [0, 1e6]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      assert.equal(await inViewport(cell), true, `scrolled to ${y}`);
    }
    assert.match(await self.locator(".team-name").textContent(), /Home Team/);

    // While the contest runs the axis runs to now, past the last award an
    // hour ago; the labels keep apart.
    const running = await chartEdges(page);
    assert.ok(running.lastRise < running.right - 40, JSON.stringify(running));
    const labels = await timeLabels(page);
    assert.ok(labels.length >= 3, JSON.stringify(labels));
    for (let i = 1; i < labels.length; i++) assert.ok(labels[i - 1].right + 4 < labels[i].left, JSON.stringify(labels));
  });

  await step("a suspended contest's axis ends at its last award", async () => {
    fs.renameSync(path.join(stateDir, "enabled"), path.join(stateDir, "enabled.off"));
    await serverSchedule((s) => !s.Enabled);
    await page.goto(base + "/#/scoreboard");
    await page.reload();
    await page.locator("#clock.paused").waitFor();
    await page.locator(".chart svg").waitFor();
    const ended = await chartEdges(page);
    assert.ok(Math.abs(ended.lastRise - ended.right) < 1, JSON.stringify(ended));
    await expectAccessible(page, "the scoreboard of a suspended contest, light");
    fs.renameSync(path.join(stateDir, "enabled.off"), path.join(stateDir, "enabled"));
    await serverSchedule((s) => s.Enabled);
  });
  await step("answers: trimmed before sending, wrong ones counted, the limit counted down", async () => {
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/answer")) sent.push(new URLSearchParams(r.postData()).get("answer"));
    });
    await page.goto(base + "/#/puzzle/arithmetic/2");
    await page.locator("#answer").waitFor();
    assert.match(await page.locator("#answer-trim").textContent(), /before and after the answer are removed/);
    await page.locator("#answer-limit", {
      hasText: "Your team shares one allowance of 3 wrong answers per 1 min across all its puzzles and members",
    }).waitFor();
    await page.locator("#answer").fill("  \t ");
    await page.keyboard.press("Enter");
    await page.locator(".result.fail", { hasText: "Enter an answer first." }).waitFor();
    await page.locator("#answer").fill("  144 \t");
    await page.keyboard.press("Enter");
    await page.locator(".solved-panel", { hasText: "Solved at" }).waitFor();
    assert.deepEqual(sent, ["144"]);

    await page.goto(base + "/#/puzzle/arithmetic/3");
    await page.locator("#answer").waitFor();
    const result = page.locator(".answer-form .result");
    for (const [guess, said] of [["1", "Incorrect answer"], ["2", "Incorrect answer (2nd try)"],
      ["3", "Incorrect answer (3rd try)"]]) {
      await page.locator("#answer").fill(guess);
      await page.keyboard.press("Enter");
      await page.waitForFunction((want) =>
        document.querySelector(".answer-form .result").textContent === want, said);
    }
    await page.locator("#answer").fill("4");
    await page.keyboard.press("Enter");
    const limited = /^Too many wrong answers from your team; try again in (\d+) s\.$/;
    await page.waitForFunction((re) =>
      new RegExp(re).test(document.querySelector(".answer-form .result").textContent), limited.source);
    const first = Number(limited.exec(await result.textContent())[1]);
    assert.ok(first > 1 && first <= 60, String(first));
    assert.equal(await page.locator(".answer-form button").isDisabled(), true);
    // It counts down by itself; Submit stays disabled, and Enter sends nothing.
    await page.waitForFunction(([re, from]) => {
      const m = new RegExp(re).exec(document.querySelector(".answer-form .result").textContent);
      return m && Number(m[1]) < from;
    }, [limited.source, first]);
    assert.equal(await page.locator(".answer-form button").isDisabled(), true);
    await page.keyboard.press("Enter");
    assert.deepEqual(sent, ["144", "1", "2", "3", "4"]);
    await expectAccessible(page, "a puzzle with a limited answer, light");
    await shot(page, "answer-limited.png");
  });

} finally {
  await desktop.close();
}

// With the page's clock under the test's hand: a poll 5 s after the last,
// none sooner, sent with the last document's ETag and answered 304 while
// nothing changed; another team's solve shows at the next poll.
await step("the state is polled every 5 s with its validator", async () => {
  const browser = await launch();
  try {
    const p = browser.page;
    const states = [];
    p.on("response", (r) => {
      if (r.url().endsWith("/state")) states.push({ tag: r.request().headers()["if-none-match"] || null, status: r.status() });
    });
    // A page without the event stream (a browser without EventSource here;
    // a server without the route or a failed stream alike) polls.
    await p.addInitScript(() => { delete window.EventSource; });
    await p.clock.install();
    await signIn(p);
    await p.waitForLoadState("networkidle");
    await p.clock.pauseAt(Date.now() + 2000);
    // Real time lets the requests finish; the page's time moves only by hand.
    const settle = async (count) => {
      for (let i = 0; i < 30 && states.length < count; i++) await p.waitForTimeout(100);
      await p.waitForTimeout(200);
    };
    // Step to just past a poll, so the next one is due 4.5 to 5 s ahead.
    let seen = states.length;
    for (let i = 0; i < 12 && states.length === seen; i++) {
      await p.clock.runFor(500);
      await settle(seen + 1);
    }
    assert.ok(states.length > seen, "no poll within 6 s");
    seen = states.length;
    await p.clock.runFor(4400);
    await settle(seen + 1);
    assert.equal(states.length, seen, "polled again within 4.4 s");
    await p.clock.runFor(700);
    await settle(seen + 1);
    assert.equal(states.length, seen + 1, JSON.stringify(states));
    assert.ok(states[seen].tag, "the poll sent no If-None-Match");
    assert.equal(states[seen].status, 304);

    const solves = p.locator('a.tile[data-key="tile:arithmetic:1"] .solves');
    const before = Number((await solves.textContent()).match(/\d+/)[0]);
    assert.equal((await post("answer", { id: rivalId, cat: "arithmetic", points: "1", answer: "42" })).status, "success");
    for (let i = 0; i < 100; i++) {
      const st = await post("state", { id: rivalId });
      if (st.PointsLog.some((a) => a[1] === "self")) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await p.clock.runFor(5100);
    await p.locator('a.tile[data-key="tile:arithmetic:1"] .solves', { hasText: `${before + 1} solves` }).waitFor();
  } finally {
    await browser.close();
  }
});

// The same pages in the other scheme and at phone width.
const HEADER = ["#nav", ".top .brand", "#who"];
for (const [device, viewport] of [["desktop", undefined], ["phone", PHONE]]) {
  for (const scheme of ["light", "dark"]) {
    if (device === "desktop" && scheme === "light") continue;
    await step(`every page on a ${device}, ${scheme}: axe, header, columns`, async () => {
      const browser = await launch(viewport, scheme);
      try {
        const p = browser.page;
        const where = (what) => `${what}, ${device}, ${scheme}`;
        await p.goto(base + "/");
        await p.locator(".register-form").waitFor();
        const background = await p.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
        const [r, g, b] = background.match(/\d+/g).map(Number);
        assert.equal(r + g + b < 120, scheme === "dark", `${scheme} background ${background}`);
        await expectAccessible(p, where("the sign-in page"));
        await shot(p, `signin-${device}-${scheme}.png`);
        await signIn(p);
        const headers = [];
        const header = () => p.evaluate((sel) => sel.map((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return [s, Math.round(r.top), Math.round(r.left), Math.round(r.height)];
        }), HEADER);
        await p.locator(".top .brand", { hasText: TITLE }).waitFor();
        await expectAccessible(p, where("the board"));
        headers.push(await header());
        await shot(p, `board-${device}-${scheme}.png`, true);

        await p.goto(base + "/#/puzzle/basics/2");
        const map = p.locator(".puzzle-body img");
        await map.waitFor();
        await p.waitForFunction((img) => img.complete && img.naturalWidth > 0, await map.elementHandle());
        await expectAccessible(p, where("a puzzle"));
        headers.push(await header());
        await shot(p, `puzzle-${device}-${scheme}.png`, true);

        await p.goto(base + "/#/scoreboard");
        await p.locator("table.scores tr.self").waitFor();
        await expectAccessible(p, where("the scoreboard"));
        headers.push(await header());
        await shot(p, `scoreboard-${device}-${scheme}.png`);
        // The header sits the same on every page.
        assert.deepEqual(headers[1], headers[0]);
        assert.deepEqual(headers[2], headers[0]);
        // Every column keeps its place on the page, "Last score" included.
        const cells = await p.locator("table.scores tr.self td, table.scores thead th").evaluateAll((els) =>
          els.map((el) => {
            const box = el.getBoundingClientRect();
            return { text: el.textContent, shown: box.width > 0 && box.right <= innerWidth + 0.5 };
          }));
        for (const c of cells) assert.ok(c.shown && c.text !== "", JSON.stringify(cells));
        assert.ok(cells.some((c) => c.text === "Last score"));
        await p.locator(".table-tools .jump").click();
        await shot(p, `scoreboard-table-${device}-${scheme}.png`);
        if (device === "phone") {
          const labels = await timeLabels(p);
          for (let i = 1; i < labels.length; i++) assert.ok(labels[i - 1].right + 4 < labels[i].left, JSON.stringify(labels));
        }
      } finally {
        await browser.close();
      }
    });
  }
}

await step("paused and frozen, dark: axe over the clock and the badge", async () => {
  fs.writeFileSync(path.join(stateDir, "freeze"), new Date(Date.now() - 600000).toISOString() + "\n");
  fs.renameSync(path.join(stateDir, "enabled"), path.join(stateDir, "enabled.off"));
  await serverSchedule((s) => !s.Enabled && s.Freeze !== null);
  const browser = await launch(undefined, "dark");
  try {
    await signIn(browser.page);
    await browser.page.goto(base + "/#/scoreboard");
    await browser.page.locator("#clock.paused").waitFor();
    await browser.page.locator(".frozen-badge", { hasText: "frozen since" }).waitFor({ state: "visible" });
    await expectAccessible(browser.page, "the paused, frozen scoreboard, dark");
    await shot(browser.page, "frozen-desktop-dark.png");
  } finally {
    await browser.close();
    fs.renameSync(path.join(stateDir, "enabled.off"), path.join(stateDir, "enabled"));
    fs.rmSync(path.join(stateDir, "freeze"));
  }
});

finish();
