// The contest clock: polls the server's "schedule" route and shows, under
// the header, a countdown to the start or to the end, or a notice while the
// contest is paused; marks the scoreboard "frozen" once the freeze time has
// passed. Times are the server's, carried over to this machine's clock by
// the offset seen at the last poll, so a wrong local clock does not matter.

import { h, replaceChildren } from "./dom.js";

const POLL_MS = 15000;
// The fresh schedule ends the contest in a thousand years; a countdown that
// far ahead tells nobody anything.
const HORIZON = 30 * 86400;

export const PAUSED = "paused: answers are kept and scored when the contest resumes";

// "1:02:03", "4:05" and, past a day, "2 d 03:04:05".
export function countdown(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const pad = (n) => String(n).padStart(2, "0");
  const clock = hours > 0 || days > 0
    ? `${days > 0 ? pad(hours) : hours}:${pad(minutes)}:${pad(s % 60)}`
    : `${minutes}:${pad(s % 60)}`;
  return days > 0 ? `${days} d ${clock}` : clock;
}

// What the clock shows at server time `now`: {kind, text, until} with kind
// "starts", "ends" or "paused", or null for nothing. A suspended contest that
// has seen no award yet and has a time to open is one that has not started.
export function clockStatus(schedule, now, scored) {
  if (!schedule || typeof schedule !== "object") return null;
  const next = Number.isFinite(schedule.NextChange) ? schedule.NextChange : null;
  const until = next === null ? null : Math.max(0, next - now);
  const near = until !== null && until <= HORIZON;
  if (schedule.Enabled) {
    return near ? { kind: "ends", text: `Ends in ${countdown(until)}`, until } : null;
  }
  if (near && !scored) return { kind: "starts", text: `Starts in ${countdown(until)}`, until };
  return { kind: "paused", text: PAUSED, until: near ? until : null };
}

export function frozen(schedule, now) {
  return !!schedule && Number.isFinite(schedule.Freeze) && now >= schedule.Freeze;
}

let schedule = null;
let offset = 0;  // server seconds minus local seconds
let polling = null;
const listeners = [];

// The last schedule the server sent, or null before the first.
export function currentSchedule() {
  return schedule;
}

// fn(schedule) runs after every poll that brought a different schedule (the
// server's clock aside). Returns the function that stops it.
export function onSchedule(fn) {
  listeners.push(fn);
  return () => {
    const at = listeners.indexOf(fn);
    if (at >= 0) listeners.splice(at, 1);
  };
}

// Whether answers are scored as they come: false while the contest is
// suspended (answers are then kept and scored once it resumes); true while
// no schedule has been seen.
export function contestRunning() {
  return !schedule || schedule.Enabled !== false;
}

// The contest's name from the operators, or null for none.
export function contestTitle(s) {
  const title = s && typeof s.Title === "string" ? s.Title.replace(/\s+/gu, " ").trim() : "";
  return title === "" ? null : title;
}

// The server's wrong-answer limit as {count, window} (window in seconds), or
// null when answers are not limited.
export function answerLimit(s) {
  const limit = s && s.AnswerLimit;
  if (!limit || !Number.isFinite(limit.Count) || !Number.isFinite(limit.Window)) return null;
  return { count: limit.Count, window: limit.Window };
}

function serverNow() {
  return Date.now() / 1000 + offset;
}

async function poll() {
  try {
    const response = await fetch("schedule", { cache: "no-store" });
    if (!response.ok) return;
    const next = await response.json();
    if (Number.isFinite(next.Now)) offset = next.Now - Date.now() / 1000;
    const changed = JSON.stringify({ ...schedule, Now: 0 }) !== JSON.stringify({ ...next, Now: 0 });
    schedule = next;
    if (changed) for (const fn of listeners.slice()) fn(schedule);
  } catch {
    // The state poll reports an unreachable server; the clock keeps its last word.
  }
}

// Asks the server for its schedule now (joining a poll under way); resolves
// once the answer, or the failure to get one, is in.
export function pollSchedule() {
  if (!polling) polling = poll().finally(() => { polling = null; });
  return polling;
}

// Mounts the clock in `element`; scored() tells whether any award is known.
export function startClock(element, scored) {
  let pollAt = 0;
  let lastKey = null;
  const tick = async () => {
    const now = serverNow();
    // Poll regularly, and every few seconds once a change is due, until the
    // server's refresh has made it.
    const due = schedule && Number.isFinite(schedule.NextChange) && now >= schedule.NextChange;
    if (!polling && Date.now() >= pollAt) {
      pollAt = Date.now() + (due ? 3000 : POLL_MS);
      await pollSchedule();
    }
    const status = clockStatus(schedule, serverNow(), scored());
    document.body.classList.toggle("frozen", frozen(schedule, serverNow()));
    element.hidden = status === null;
    const key = status && `${status.kind} ${status.text} ${status.until === null ? "" : countdown(status.until)}`;
    if (key === lastKey) return;
    lastKey = key;
    element.className = status ? `clock ${status.kind}` : "clock";
    if (!status) {
      replaceChildren(element);
    } else if (status.kind === "paused") {
      replaceChildren(element, h("strong", {}, status.text),
        status.until === null ? null : h("span", { class: "resumes" }, ` (resumes in ${countdown(status.until)})`));
    } else {
      replaceChildren(element, h("strong", {}, status.text));
    }
  };
  const refreshSoon = () => { pollAt = 0; tick(); };
  window.addEventListener("focus", refreshSoon);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") refreshSoon();
  });
  tick();
  setInterval(tick, 1000);
}
