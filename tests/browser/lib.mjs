// Shared pieces of the browser scripts: launching the system's chromium with
// a fresh profile, and collecting page misbehaviour (dialogs, script errors).

import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

const FLAGS = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export const problems = [];

// colorScheme: "light" or "dark", what the page is told the system prefers;
// bypassCSP lets expectAccessible add axe to a page whose policy allows
// only its own scripts.
export async function launch(viewport = { width: 1100, height: 820 }, colorScheme = "light",
                             { bypassCSP = false } = {}) {
  const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-chromium-"));
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.CHROMIUM,
    args: FLAGS,
    viewport,
    colorScheme,
    bypassCSP,
    acceptDownloads: true,
    timeout: 30000,
  });
  context.setDefaultTimeout(10000);
  const page = context.pages()[0] || await context.newPage();
  page.on("dialog", async (dialog) => {
    problems.push(`a dialog opened: ${dialog.message()}`);
    await dialog.dismiss();
  });
  page.on("pageerror", (error) => problems.push(`script error: ${error.message}`));
  return {
    page,
    async close() {
      await context.close();
      fs.rmSync(userData, { recursive: true, force: true });
    },
  };
}

// Runs axe-core's WCAG 2 A and AA rules over the page as it stands and
// fails with every violation and the elements it found, naming `where`.
export async function expectAccessible(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) {
    await page.addScriptTag({ path: AXE });
  }
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
      resultTypes: ["violations"],
    });
    return result.violations.map((v) =>
      `${v.id}: ${v.help}\n` + v.nodes.map((n) => `    ${n.target.join(" ")}: ${n.failureSummary}`).join("\n"));
  });
  if (found.length) throw new Error(`axe found problems on ${where}:\n${found.join("\n")}`);
}

// Waits until the schedule of the server at `base` satisfies done; returns it.
export async function waitForSchedule(base, done) {
  for (let i = 0; i < 100; i++) {
    const s = await (await fetch(base + "/schedule")).json();
    if (done(s)) return s;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the server's schedule never reached the expected state");
}

export async function step(name, fn) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (error) {
    console.log(`not ok - ${name}\n${error.stack || error}`);
    throw error;
  }
}

export function finish() {
  if (problems.length) {
    console.log(`not ok - the page misbehaved:\n${problems.join("\n")}`);
    process.exit(1);
  }
  console.log("all browser checks passed");
}
