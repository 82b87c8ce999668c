// The organiser's console: pages over the console's JSON routes, refreshed
// every two seconds while shown. Every text from the contest (team names,
// answers, messages, log lines) is hostile and is only ever set as text.

const POLL_MS = 2000;
let csrf = null;
let poller = null;
const etags = new Map();
const cache = new Map();
let teamSort = { key: "Score", down: true };
let shownTeam = null;

const $ = (id) => document.getElementById(id);

function el(tag, text, attrs = {}) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

function row(cells) {
  const tr = document.createElement("tr");
  for (const c of cells) {
    const td = document.createElement("td");
    if (c instanceof Node) td.append(c);
    else td.textContent = c === null || c === undefined ? "" : String(c);
    tr.append(td);
  }
  return tr;
}

function time(unix) {
  if (unix === null || unix === undefined) return "";
  return new Date(unix * 1000).toISOString().replace(".000Z", "Z");
}

// A GET that keeps the last body of each URL and asks with its ETag, so an
// unchanged document costs a 304.
async function getJSON(url) {
  const headers = {};
  if (etags.has(url)) headers["If-None-Match"] = etags.get(url);
  const res = await fetch(url, { headers, credentials: "same-origin" });
  if (res.status === 401) {
    showSignIn();
    throw new Error("signed out");
  }
  if (res.status === 304) return { data: cache.get(url), changed: false };
  if (!res.ok) throw new Error(`${url}: ${res.status}`);
  const data = await res.json();
  const etag = res.headers.get("ETag");
  if (etag) etags.set(url, etag);
  cache.set(url, data);
  return { data, changed: true };
}

async function post(url, fields = {}) {
  const body = new URLSearchParams({ ...fields, csrf });
  const res = await fetch(url, { method: "POST", body, credentials: "same-origin" });
  let data = {};
  try {
    data = await res.json();
  } catch {
    data = {};
  }
  if (!res.ok) throw new Error(data.error || `${res.status}`);
  return data;
}

function say(text, failed = false) {
  const p = $("action-result");
  p.textContent = text;
  p.classList.toggle("error", failed);
}

async function confirmed(question, url, fields, done) {
  if (!window.confirm(question)) return;
  try {
    await post(url, fields);
    say(done);
    etags.clear();
    refresh();
  } catch (e) {
    say(`Not done: ${e.message}`, true);
  }
}

function showSignIn() {
  csrf = null;
  clearInterval(poller);
  poller = null;
  $("app").hidden = true;
  $("sign-out").hidden = true;
  $("sign-in-section").hidden = false;
}

function showApp() {
  $("sign-in-section").hidden = true;
  $("app").hidden = false;
  $("sign-out").hidden = false;
  showPage();
  if (!poller) poller = setInterval(refresh, POLL_MS);
}

function currentPage() {
  const name = location.hash.slice(1) || "overview";
  return $(`page-${name}`) ? name : "overview";
}

function showPage() {
  const name = currentPage();
  for (const page of document.querySelectorAll(".page")) page.hidden = page.id !== `page-${name}`;
  for (const a of document.querySelectorAll("nav a")) {
    if (a.getAttribute("href") === `#${name}`) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  if (name === "actions") loadActionFiles();
  refresh();
}

async function refresh() {
  if (!csrf) return;
  try {
    await renderOverview();
    const page = currentPage();
    if (page === "teams") await renderTeams();
    if (page === "puzzles") await renderPuzzles();
    if (page === "submissions") await renderSubmissions();
    if (page === "audit") await renderAudit();
  } catch (e) {
    if (e.message !== "signed out") say(`Could not refresh: ${e.message}`, true);
  }
}

async function renderOverview() {
  const { data: o, changed } = await getJSON("api/overview");
  if (!changed) return;
  const state = o.Enabled ? "running" : "paused";
  const until = o.NextChange ? ` until ${time(o.NextChange)}` : "";
  const frozen = o.Freeze ? `, scoreboard frozen from ${time(o.Freeze)}` : "";
  $("contest-state").textContent = `${o.Title ? o.Title + ": " : ""}${state}${until}${frozen}`;
  const facts = $("overview-facts");
  facts.replaceChildren();
  const add = (k, v) => facts.append(el("dt", k), el("dd", v));
  add("Contest", state + until);
  add("Freeze", o.Freeze ? time(o.Freeze) : "none");
  add("Next release", o.NextRelease ? time(o.NextRelease) : "none pending");
  add("Team IDs issued", o.TeamsIssued);
  add("Teams registered", o.TeamsRegistered);
  add("Teams scoring", o.TeamsScoring);
  add("Awards", o.Awards);
  add("Waiting awards / events / submissions",
      `${o.Queues.awards} / ${o.Queues.events} / ${o.Queues.submissions}`);
  const tbody = $("per-minute").tBodies[0];
  tbody.replaceChildren(...o.PerMinute.slice(-10).reverse().map((m) =>
    row([time(m.Minute), m.right || 0, m.wrong || 0, m.refused || 0, m.limited || 0])));
  const limited = $("limited");
  if (o.Limited === null) limited.replaceChildren(el("li", "The wrong-answer limit is off."));
  else if (!o.Limited.length) limited.replaceChildren(el("li", "Nobody."));
  else limited.replaceChildren(...o.Limited.map((k) => el("li", k)));
  const warnings = $("warnings");
  warnings.replaceChildren(...(o.Warnings.length ? o.Warnings : ["None since the start."])
    .map((w) => el("li", w)));
}

function teamMatches(t, q) {
  if (!q) return true;
  q = q.toLowerCase();
  return t.ID.toLowerCase().includes(q) || (t.Name || "").toLowerCase().includes(q);
}

async function renderTeams(force = false) {
  const { data: teams, changed } = await getJSON("api/teams");
  if (changed || force) {
    const q = $("team-search").value.trim();
    const { key, down } = teamSort;
    const sorted = teams.filter((t) => teamMatches(t, q)).sort((a, b) => {
      const x = a[key] ?? "", y = b[key] ?? "";
      const c = typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y));
      return down ? -c : c;
    });
    $("teams").tBodies[0].replaceChildren(...sorted.map((t) => {
      const open = el("button", t.ID, { type: "button", class: "link" });
      open.addEventListener("click", () => { shownTeam = t.ID; renderTeam(); });
      const name = t.Name === null ? "(not registered)" : t.Name;
      return row([open, t.Revoked ? `${name} (revoked)` : name, t.Division ?? "", t.Score, t.Solves,
                  time(t.LastSolve), t.Wrong, t.Limited]);
    }));
  }
  if (shownTeam) await renderTeam();
}

async function renderTeam() {
  const url = `api/team?id=${encodeURIComponent(shownTeam)}`;
  const { data: t, changed } = await getJSON(url);
  if (!changed && !$("team-detail").hidden) return;
  $("team-detail").hidden = false;
  $("team-detail-heading").textContent = `Team ${t.ID}${t.Name === null ? " (not registered)" : ": " + t.Name}`;
  if (document.activeElement !== $("rename-name")) $("rename-name").value = t.Name || "";
  $("team-revoked").textContent = t.Revoked
    ? "This team is revoked: its awards are off the board and its answers refused."
    : "This team is on the board.";
  $("team-solves").replaceChildren(...(t.Solves.length ? t.Solves.map(([when, cat, points]) =>
    el("li", `${cat} ${points} at ${time(when)}`)) : [el("li", "No solves yet.")]));
  $("team-submissions").tBodies[0].replaceChildren(...t.Submissions.map((s) =>
    row([time(s.When), `${s.Category} ${s.Points}`, s.From ? `${s.Verdict} (${s.From}'s)` : s.Verdict,
      s.Answer, s.Participant, s.Peer])));
}

async function renderPuzzles() {
  const { data: cats, changed } = await getJSON("api/puzzles");
  if (!changed) return;
  const box = $("puzzles");
  box.replaceChildren(...cats.map((c) => {
    const section = el("section");
    section.append(el("h3", c.Category));
    const table = el("table");
    const head = el("thead");
    const decays = c.Puzzles.some((p) => p.Value !== null);
    head.append(row(["Points", "Open", "Solves", "First blood", "Wrong answers",
                     ...(decays ? ["Worth now"] : [])]));
    for (const th of head.querySelectorAll("td")) th.replaceWith(el("th", th.textContent, { scope: "col" }));
    const body = el("tbody");
    for (const p of c.Puzzles) {
      const fb = p.FirstBlood ? `${p.FirstBlood.Name ?? p.FirstBlood.Team} at ${time(p.FirstBlood.When)}` : "";
      body.append(row([p.Points, p.Open ? "open" : "locked", p.Solves, fb, p.Wrong,
                       ...(decays ? [p.Value ?? p.Points] : [])]));
    }
    table.append(head, body);
    const wrap = el("div", null, { class: "scroll" });
    wrap.append(table);
    section.append(wrap);
    return section;
  }));
}

async function renderSubmissions() {
  const params = new URLSearchParams(new FormData($("submission-filter")));
  for (const [k, v] of [...params]) if (!v) params.delete(k);
  const { data, changed } = await getJSON(`api/submissions?${params}`);
  if (!changed) return;
  $("shared").tBodies[0].replaceChildren(...(data.Shared.length ? data.Shared.map((s) =>
    row([`${s.Category} ${s.Points}`, s.Answer, s.Teams.join(", ")])) : [row(["None.", "", ""])]));
  const passed = data.Passed ?? [];
  $("passed").tBodies[0].replaceChildren(...(passed.length ? passed.map((p) =>
    row([`${p.Category} ${p.Points}`, p.Team, p.From, p.Count, time(p.Last)])) : [row(["None.", "", "", "", ""])]));
  $("submissions").tBodies[0].replaceChildren(...data.Submissions.map((s) =>
    row([time(s.When), s.Team, `${s.Category} ${s.Points}`, s.From ? `${s.Verdict} (${s.From}'s)` : s.Verdict,
      s.Answer, s.Participant, s.Peer])));
}

async function renderAudit() {
  const { data, changed } = await getJSON("api/audit");
  if (!changed) return;
  $("audit").tBodies[0].replaceChildren(...data.map((a) => row([a.Time, a.Peer, a.Action, a.Details])));
}

async function loadFile(name) {
  const res = await fetch(`api/file?name=${encodeURIComponent(name)}`, { credentials: "same-origin" });
  if (!res.ok) return { Text: "" };
  return res.json();
}

// Fills the field with id `id` from the file `name`, unless the operator
// typed in it while the file was on its way: their text is what they send.
async function fillFromFile(id, name) {
  const field = $(id);
  const before = field.value;
  const text = (await loadFile(name)).Text || "";
  if (field.value === before) field.value = text;
}

async function loadActionFiles() {
  await Promise.all([fillFromFile("broadcast-text", "messages.html"), fillFromFile("hours-text", "hours")]);
  await fillFromFile("rules-text", $("rules-name").value);
}

function wire() {
  window.addEventListener("hashchange", showPage);
  $("sign-in").addEventListener("submit", async (e) => {
    e.preventDefault();
    const body = new URLSearchParams({ token: $("token").value });
    const res = await fetch("sign-in", { method: "POST", body, credentials: "same-origin" });
    const data = await res.json().catch(() => ({}));
    if (!res.ok) {
      $("sign-in-error").textContent = data.error || `Sign-in failed (${res.status})`;
      return;
    }
    $("token").value = "";
    $("sign-in-error").textContent = "";
    csrf = data.csrf;
    showApp();
  });
  $("sign-out").addEventListener("click", async () => {
    try { await post("sign-out"); } catch { /* the session is gone either way */ }
    showSignIn();
  });
  $("team-search").addEventListener("input", () => renderTeams(true));
  for (const b of document.querySelectorAll("[data-sort]")) {
    b.addEventListener("click", () => {
      const key = b.dataset.sort;
      teamSort = { key, down: teamSort.key === key ? !teamSort.down : true };
      renderTeams(true);
    });
  }
  $("rename").addEventListener("submit", (e) => {
    e.preventDefault();
    const name = $("rename-name").value;
    confirmed(`Rename team ${shownTeam} to “${name}”?`, "api/rename", { id: shownTeam, name }, "Renamed.");
  });
  $("revoke").addEventListener("click", () =>
    confirmed(`Revoke team ${shownTeam}? Its awards leave the scoreboard.`, "api/revoke",
              { id: shownTeam }, "Revoked: the line is in revoked."));
  $("restore").addEventListener("click", () =>
    confirmed(`Restore team ${shownTeam}?`, "api/restore", { id: shownTeam }, "Restored."));
  $("submission-filter").addEventListener("submit", (e) => { e.preventDefault(); renderSubmissions(); });
  $("pause").addEventListener("click", () =>
    confirmed("Pause the contest? Answers are kept and scored when it resumes.", "api/pause", {}, "Paused."));
  $("resume").addEventListener("click", () =>
    confirmed("Resume the contest?", "api/resume", {}, "Resumed."));
  $("freeze").addEventListener("submit", (e) => {
    e.preventDefault();
    const t = $("freeze-time").value.trim();
    confirmed(`Freeze the scoreboard at ${t}?`, "api/freeze", { time: t }, "Freeze set.");
  });
  $("unfreeze").addEventListener("click", () =>
    confirmed("Lift the freeze and show every award?", "api/unfreeze", {}, "Freeze lifted."));
  $("broadcast-preview").addEventListener("click", () => {
    const frame = $("preview");
    frame.srcdoc = $("broadcast-text").value;
    frame.hidden = false;
  });
  $("broadcast").addEventListener("submit", (e) => {
    e.preventDefault();
    confirmed("Show this message to every team?", "api/broadcast",
              { text: $("broadcast-text").value }, "Broadcast.");
  });
  $("hours-check").addEventListener("click", async () => {
    try {
      const r = await post("api/check-hours", { text: $("hours-text").value });
      const notes = r.Notes.length ? r.Notes : ["Every line reads as written."];
      $("hours-notes").replaceChildren(...notes.map((n) => el("li", n)));
    } catch (e) {
      say(`Not checked: ${e.message}`, true);
    }
  });
  $("hours").addEventListener("submit", (e) => {
    e.preventDefault();
    confirmed("Replace the schedule?", "api/file", { name: "hours", text: $("hours-text").value },
              "Schedule saved.");
  });
  $("rules-name").addEventListener("change", async () => {
    $("rules-text").value = (await loadFile($("rules-name").value)).Text || "";
  });
  $("rules").addEventListener("submit", (e) => {
    e.preventDefault();
    const name = $("rules-name").value;
    confirmed(`Replace ${name}?`, "api/file", { name, text: $("rules-text").value }, `${name} saved.`);
  });
  $("issue").addEventListener("submit", (e) => {
    e.preventDefault();
    const count = $("issue-count").value;
    confirmed(`Issue ${count} new team IDs?`, "api/issue", { count }, `${count} team IDs issued.`);
  });
}

async function start() {
  wire();
  const res = await fetch("api/session", { credentials: "same-origin" });
  if (res.ok) {
    csrf = (await res.json()).csrf;
    showApp();
  } else {
    showSignIn();
  }
}

start();
