// The client served under a base path: every request it makes must stay
// below that base. Environment: VESK_URL (base URL, ending in "/"),
// ENTRY (the page to open, relative to it), CHROMIUM, TEAM_ID.

import assert from "node:assert/strict";
import { finish, launch, step } from "./lib.mjs";

const base = new URL(process.env.VESK_URL);
const { page, close } = await launch();
const outside = [];
page.on("request", (request) => {
  const url = new URL(request.url());
  if (url.origin === base.origin && !url.pathname.startsWith(base.pathname)) outside.push(url.pathname);
});
try {
  await step("sign in, answer and see the scoreboard under the base", async () => {
    await page.goto(new URL(process.env.ENTRY, base).href);
    await page.locator("#team-id").fill(process.env.TEAM_ID);
    await page.locator("#team-name").fill("Based Team");
    await page.locator(".register-form button[type=submit]").click();
    await page.locator('a.tile[data-key="tile:generated:1"]').click();
    await page.locator("#answer").fill("97");
    await page.keyboard.press("Enter");
    await page.locator(".solved-panel").waitFor();
    await page.locator("a.next", { hasText: "2 points" }).waitFor();
    await page.locator("#nav a", { hasText: "Scoreboard" }).click();
    await page.locator("table.scores .team-name", { hasText: "Based Team" }).waitFor();
    assert.deepEqual(outside, [], "requests left the base");
  });
} finally {
  await close();
}
finish();
