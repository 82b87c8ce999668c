// Shared pieces of the browser scripts: launching the system's chromium with
// a fresh profile, and collecting page misbehaviour (dialogs, script errors).

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export const problems = [];

export async function launch(viewport = { width: 1100, height: 820 }) {
  const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-chromium-"));
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.CHROMIUM,
    args: FLAGS,
    viewport,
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
