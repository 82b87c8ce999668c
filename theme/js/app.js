// The client's shell: routes on the URL fragment (#/, #/puzzle/CAT/N,
// #/scoreboard), follows the server's events (polling the state document
// while it cannot), and keeps the header, the operator's messages and the
// error banner current.

import { h, replaceChildren, setTrustedHTML } from "./dom.js";
import { fetchState } from "./api.js";
import { pendingKeys, setPendingKeys, setTeamId, teamId } from "./session.js";
import { renderBoard } from "./board.js";
import { mountScoreboard } from "./scoreboard.js";
import { mountPuzzle } from "./puzzle.js";
import { mountRegister } from "./register.js";
import { SELF, awardKey, displayNames, registered } from "./contest.js";
import { nameTag } from "./names.js";
import { contestTitle, currentSchedule, onSchedule, pollSchedule, startClock } from "./schedule.js";
import { releaseDelay } from "./rules.js";
import { SCHEDULE_KINDS, eventsUrl, followEvents } from "./live.js";

// Unchanged state documents cost the server a 304 without a body, so the
// page can ask often enough that other teams' solves show within seconds.
const REFRESH_MS = 5000;
// After an event the state is asked for within this window, at a random
// moment in it, so that many pages do not all ask in the same instant and a
// burst of events costs one request.
const EVENT_DELAY_MS = [100, 400];
const DEFAULT_TITLE = "Puzzle contest";

const main = document.getElementById("main");
const banner = document.getElementById("banner");
const messages = document.getElementById("messages");
const who = document.getElementById("who");
const updated = document.getElementById("updated");
const devel = document.getElementById("devel");

let state = null;
let view = null;
let viewKey = null;
let flash = null;
let inFlight = null;
let stream = null;
let streamTeam = null;
let soon = null;

function route() {
  const parts = location.hash.replace(/^#\/?/, "").split("/");
  if (parts[0] === "puzzle" && parts.length >= 3) {
    try {
      return { name: "puzzle", category: decodeURIComponent(parts[1]), points: Number(parts[2]) };
    } catch {
      return { name: "board" };
    }
  }
  if (parts[0] === "scoreboard") return { name: "scoreboard" };
  return { name: "board" };
}

// A view that is rebuilt from the state, only when the state has changed (or,
// with a period in seconds, also when that much time has passed, for views
// that show the time; with resizes, also when the page's width changes, for
// views drawn to fit it; with extra, also when what it gives changes);
// keyboard focus is carried over to the element with the same data-key.
function stateView(render, period = 0, resizes = false, extra = null) {
  const root = h("div");
  let shown = null;
  return {
    root,
    update(s) {
      if (!s) return;
      const text = JSON.stringify(s) + (period ? Math.floor(Date.now() / 1000 / period) : "") +
        (resizes ? ":" + main.clientWidth : "") + (extra ? ":" + extra() : "");
      if (text === shown) return;
      shown = text;
      const focusKey = document.activeElement && root.contains(document.activeElement)
        ? document.activeElement.getAttribute("data-key") : null;
      replaceChildren(root, render(s, Date.now() / 1000, main.clientWidth));
      if (focusKey) {
        const again = root.querySelector(`[data-key="${CSS.escape(focusKey)}"]`);
        if (again) again.focus();
      }
    },
  };
}

function mount() {
  const r = route();
  const signedIn = teamId() !== "";
  const name = !signedIn && r.name !== "scoreboard" ? "register" : r.name;
  const key = JSON.stringify([name, r.category, r.points, teamId()]);
  if (key === viewKey) return;
  viewKey = key;
  if (name === "register") view = mountRegister(app);
  else if (name === "puzzle") view = mountPuzzle(r.category, r.points, app);
  else if (name === "scoreboard") view = mountScoreboard(main);
  else view = stateView(renderBoard, 0, false, () => {
    const s = currentSchedule();
    return s ? `${s.NextRelease}` : "";
  });
  replaceChildren(main, flash ? h("p", { class: "notice", role: "status" }, flash) : null, view.root);
  flash = null;
  view.update(state);
  for (const link of document.querySelectorAll("#nav a")) {
    if (link.dataset.route === name) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  const heading = main.querySelector("h1");
  if (heading) heading.focus({ preventScroll: false });
}

function showHeader() {
  if (teamId() !== "" && registered(state)) {
    replaceChildren(who,
      h("span", { class: "team" }, "Team: ", h("strong", {}, nameTag(displayNames(state), SELF))),
      h("button", { type: "button", class: "link", onclick: signOut }, "Sign out"));
  } else {
    replaceChildren(who);
  }
  devel.hidden = !(state && state.Config && state.Config.Devel);
  setTrustedHTML(messages, (state && typeof state.Messages === "string") ? state.Messages : "");
  messages.hidden = messages.textContent.trim() === "" &&
    !messages.querySelector("img, svg, video, table, hr, iframe");
}

function showBanner(text) {
  banner.hidden = !text;
  replaceChildren(banner, text || "");
}

async function refresh() {
  if (inFlight) return inFlight;
  inFlight = (async () => {
    try {
      let id;
      let next;
      // A sign-in or sign-out during the request makes its answer stale.
      do {
        id = teamId();
        next = await fetchState(id);
      } while (id !== teamId());
      showBanner(null);
      if (id !== "" && !registered(next)) {
        setPendingKeys([]);
        setTeamId(null);
        flash = "Your team ID is not registered on this server (the contest may have been reset). Please sign in again.";
      }
      state = next;
      forgetScored(state);
      // While the stream is open the page is current though it last asked
      // some time ago.
      replaceChildren(updated, "Updated " + new Date().toLocaleTimeString() +
        (stream && stream.live() ? " · following live" : ""));
      showHeader();
      mount();
      view.update(state);
      follow();
    } catch (error) {
      showBanner(error.message);
    } finally {
      inFlight = null;
    }
  })();
  return inFlight;
}

// Answers accepted while the contest was suspended stop being pending once
// their awards show.
function forgetScored(s) {
  const pending = pendingKeys();
  if (pending.size === 0 || !registered(s)) return;
  for (const [, key, category, points] of s.PointsLog || []) {
    if (key === SELF) pending.delete(awardKey(category, points));
  }
  setPendingKeys(pending);
}

// The event stream for the team signed in now.
function follow() {
  if (stream && streamTeam === teamId()) return;
  if (stream) stream.close();
  streamTeam = teamId();
  stream = followEvents(eventsUrl(streamTeam), (kind) => {
    if (SCHEDULE_KINDS.has(kind)) pollSchedule();
    refreshSoon();
  });
}

// One refresh after the events of the last moment, and one more if an event
// comes while it is under way (its answer may predate the event).
function refreshSoon() {
  if (soon) return;
  const [low, high] = EVENT_DELAY_MS;
  soon = setTimeout(async () => {
    soon = null;
    if (inFlight) await inFlight;
    refresh();
  }, low + Math.random() * (high - low));
}

function signOut() {
  setTeamId(null);
  state = null;
  showHeader();
  location.hash = "#/";
  mount();
  refresh();
}

const app = {
  signIn(id, message) {
    setTeamId(id);
    flash = message || null;
    state = null;
    if (route().name === "scoreboard") location.hash = "#/";
    refresh();
  },
  // After an accepted answer the award reaches the points log within a
  // moment; poll a few times until the state shows it.
  async refreshUntil(done) {
    for (const delay of [500, 1000, 1500, 3000, 5000]) {
      await new Promise((resolve) => setTimeout(resolve, delay));
      await refresh();
      if (state && done(state)) return;
    }
  },
};

window.addEventListener("hashchange", mount);
let resizeTimer = null;
window.addEventListener("resize", () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => view && view.update(state), 150);
});
window.addEventListener("focus", refresh);
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") refresh();
});
setInterval(() => {
  if (document.visibilityState !== "hidden" && !(stream && stream.live())) refresh();
}, REFRESH_MS);

// The operators may name the contest; the page's own name stands in otherwise.
const brand = document.querySelector(".top .brand");
// New puzzles come at the release time: the page asks for them then, not at
// the next poll.
let releaseTimer = null;
function awaitRelease(schedule) {
  clearTimeout(releaseTimer);
  const wait = releaseDelay(schedule);
  if (wait === null) return;
  releaseTimer = setTimeout(async () => {
    await pollSchedule();
    await refresh();
    // A poll a moment too early finds the same release still ahead.
    const now = currentSchedule();
    if (now && now.NextRelease === schedule.NextRelease) awaitRelease(now);
  }, wait);
}

onSchedule((schedule) => {
  const title = contestTitle(schedule) || DEFAULT_TITLE;
  if (brand.textContent !== title) replaceChildren(brand, title);
  if (document.title !== title) document.title = title;
  awaitRelease(schedule);
  if (view) view.update(state);
});

mount();
refresh();
follow();
startClock(document.getElementById("clock"),
  () => !!(state && Array.isArray(state.PointsLog) && state.PointsLog.length > 0));
