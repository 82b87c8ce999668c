// An HTML attachment opened from a puzzle runs in a sandbox of its own: it
// cannot read what the client keeps in the contest origin's localStorage,
// and its scripts do not run. Environment: VESK_URL (ending in "/"),
// ATTACHMENT (its path below VESK_URL, query included), CHROMIUM, SECRET.

import assert from "node:assert/strict";
import { finish, launch, step } from "./lib.mjs";

const base = new URL(process.env.VESK_URL);
const secret = process.env.SECRET;
const { page, close } = await launch();
const leaked = [];
page.on("request", (request) => {
  if (request.url().includes(secret)) leaked.push(request.url());
});
// The attachment's script would report through an error the page sees.
const errors = [];
page.on("pageerror", (error) => errors.push(error.message));

const readStorage = () => {
  try {
    return `read:${localStorage.getItem("vesk-probe")}`;
  } catch (error) {
    return `refused:${error.name}`;
  }
};

try {
  await step("the contest's own page keeps a value in localStorage", async () => {
    await page.goto(new URL("index.html", base).href);
    await page.evaluate((value) => localStorage.setItem("vesk-probe", value), secret);
    assert.equal(await page.evaluate(readStorage), `read:${secret}`);
  });

  await step("an HTML attachment is shown but reads no storage and runs no script", async () => {
    const response = await page.goto(new URL(process.env.ATTACHMENT, base).href);
    assert.equal(response.status(), 200);
    await page.locator("h1", { hasText: "A page attached" }).waitFor();
    assert.equal(await page.evaluate(readStorage), "refused:SecurityError");
    assert.equal(await page.evaluate(() => document.body.dataset.ran ?? "no"), "no");
    assert.deepEqual(leaked, [], "the attachment sent the stored value");
    assert.deepEqual(errors, []);
    assert.equal(response.headers()["content-security-policy"], "sandbox");
  });
} finally {
  await close();
}
finish();
