// Paid hints in the system's chromium against a running veskd over the
// example tree, set up by the caller: the signed-in team ("Watchers") solved
// basics 1 to 3 (6 points), the rival team solved basics 1 and bought hint 1
// of basics 2 (1 point). ciphers 1 sells two hints, for 5 and 10 points.
// The puzzle page lists them with their cost; a purchase is asked for in a
// dialog, Cancel buys nothing, confirming shows the text; the scoreboard
// and the board's summary take the costs off the totals. Each scheme buys
// one hint and passes axe with the dialog open.
//
// Environment: VESK_URL, CHROMIUM, SHOT_DIR, TEAM_ID (the signed-in team),
// RIVAL_NAME.

import assert from "node:assert/strict";
import path from "node:path";
import { expectAccessible, finish, launch, step } from "./lib.mjs";

const base = process.env.VESK_URL.replace(/\/$/, "");
const shots = process.env.SHOT_DIR;
const teamId = process.env.TEAM_ID;
const rival = process.env.RIVAL_NAME;

const TEXTS = {
  1: "Each letter stands three places after the one it hides.",
  2: "Move every letter back by three:\nS becomes P, X becomes U.\n",
};

// The hints of ciphers 1 as the server lists them for the team.
async function offered() {
  const response = await fetch(base + "/hint", {
    method: "POST", body: new URLSearchParams({ id: teamId, cat: "ciphers", points: "1" }),
  });
  const doc = await response.json();
  assert.equal(doc.status, "success", JSON.stringify(doc));
  return doc.data;
}

// The table's rows as [rank, shown name, points cell].
function rows(page) {
  return page.locator("table.scores tbody tr").evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector("td.rank").textContent,
    tr.querySelector(".team-name").textContent,
    tr.querySelector("td.num").textContent,
  ]));
}

// Per scheme: the hint it buys, and the scoreboard after it.
const PLAN = [
  ["light", 1, [["1", "Watchers", "1 \u22125 hints"], ["2", rival, "0 \u22121 hints"]]],
  ["dark", 2, [["1", rival, "0 \u22121 hints"], ["2", "Watchers", "-9 \u221215 hints"]]],
];

for (const [scheme, n, table] of PLAN) {
  const browser = await launch(undefined, scheme);
  const { page } = browser;
  const item = (k) => page.locator(`.paid-hints li[data-hint="${k}"]`);
  try {
    await step(`${scheme}: the puzzle page lists its hints with their cost`, async () => {
      await page.goto(base + "/");
      await page.locator("#team-id").fill(teamId);
      await page.locator(".register-form button[type=submit]").click();
      await page.locator(".board h1").waitFor();
      await page.goto(base + "/#/puzzle/ciphers/1");
      await item(2).waitFor();
      const listed = await page.locator(".paid-hints li").evaluateAll((lis) => lis.map((li) => [
        li.querySelector(".hint-name").textContent,
        li.querySelector(".hint-cost").textContent,
        li.querySelector("button") ? li.querySelector("button").textContent : null,
      ]));
      assert.deepEqual(listed, n === 1
        ? [["Hint 1", "5 points", "Buy hint 1 for 5 points"], ["Hint 2", "10 points", "Buy hint 2 for 10 points"]]
        : [["Hint 1", "bought for 5 points", null], ["Hint 2", "10 points", "Buy hint 2 for 10 points"]]);
      assert.equal(await page.locator(".paid-hints .hint-text").count(), n - 1);
      await expectAccessible(page, `a puzzle's hints, ${scheme}`);
    });

    await step(`${scheme}: buying asks first, and Cancel buys nothing`, async () => {
      await item(n).locator("button.buy").click();
      const dialog = page.locator("dialog.hint-confirm");
      await dialog.waitFor();
      assert.equal(await dialog.locator("h2").textContent(), `Buy hint ${n}?`);
      assert.match(await dialog.locator("p").textContent(),
        new RegExp(`^It costs ${n === 1 ? 5 : 10} points, taken off your team's total`));
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancel");
      await expectAccessible(page, `the purchase dialog, ${scheme}`);
      await page.screenshot({ path: path.join(shots, `hint-confirm-${scheme}.png`) });
      await dialog.locator("button.cancel").click();
      await dialog.waitFor({ state: "detached" });
      assert.equal((await offered())[n - 1].Bought, false);
      assert.equal(await item(n).locator("button.buy").isVisible(), true);
      // Escape closes it the same way.
      await item(n).locator("button.buy").click();
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal((await offered())[n - 1].Bought, false);
    });

    await step(`${scheme}: confirming buys the hint and shows its text`, async () => {
      await item(n).locator("button.buy").click();
      await page.locator("dialog.hint-confirm button.confirm").click();
      const text = item(n).locator(".hint-text");
      await text.waitFor();
      assert.equal(await text.textContent(), TEXTS[n]);
      assert.equal(await item(n).locator(".hint-cost").textContent(), `bought for ${n === 1 ? 5 : 10} points`);
      assert.equal(await page.evaluate(() => document.activeElement.className), "hint-text");
      await page.locator(".paid-hints .result", { hasText: `Hint ${n} bought` }).waitFor();
      const listed = await offered();
      assert.equal(listed[n - 1].Bought, true);
      assert.equal(listed[n - 1].Text, TEXTS[n]);
      await expectAccessible(page, `a bought hint, ${scheme}`);
      await page.screenshot({ path: path.join(shots, `hints-${scheme}.png`), fullPage: true });
    });

    await step(`${scheme}: the scoreboard takes hint costs off the totals`, async () => {
      await page.goto(base + "/#/scoreboard");
      await page.locator("table.scores tr.self").waitFor();
      await page.waitForFunction((want) => {
        const cell = document.querySelector("table.scores tr.self td.num");
        return cell && cell.textContent === want;
      }, table.find((r) => r[1] === "Watchers")[2]);
      assert.deepEqual(await rows(page), table);
      assert.equal(await page.locator("figure.chart path.line").count(), 2);
      await expectAccessible(page, `the scoreboard with hints, ${scheme}`);
    });

    await step(`${scheme}: the board's summary counts the hints too`, async () => {
      await page.goto(base + "/#/");
      await page.locator(".board .summary").waitFor();
      assert.equal(await page.locator(".board .summary").textContent(),
        n === 1 ? "1 point · rank 1 of 2" : "-9 points · rank 2 of 2");
    });
  } finally {
    await browser.close();
  }
}

finish();
