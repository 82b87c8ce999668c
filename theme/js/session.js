// What the browser remembers between visits: the team ID it signed in with
// (and, after signing out or a reset of the contest, the one it last used, to
// offer it again), and a random participant ID that tells this browser apart
// in the event log.
// Keys carry the page's directory so that contests served under different
// bases of one host do not share a sign-in.

const prefix = "vesk:" + location.pathname.replace(/[^/]*$/, "") + ":";

function get(name) {
  try {
    return localStorage.getItem(prefix + name);
  } catch {
    return null;
  }
}

function put(name, value) {
  try {
    if (value === null) localStorage.removeItem(prefix + name);
    else localStorage.setItem(prefix + name, value);
  } catch {
    // Storage refused (private mode, quota): the session lasts for this page only.
  }
}

let memoryTeamId = get("id");
let memoryLastId = get("last-id") || memoryTeamId;
let memoryPid = get("pid");

function randomId() {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function teamId() {
  return memoryTeamId || "";
}

export function setTeamId(id) {
  memoryTeamId = id;
  put("id", id);
  if (id) {
    memoryLastId = id;
    put("last-id", id);
  }
}

// The team ID last signed in with, kept after signing out: "" when none.
export function lastTeamId() {
  return memoryLastId || "";
}

export function participantId() {
  if (!memoryPid) {
    memoryPid = randomId();
    put("pid", memoryPid);
  }
  return memoryPid;
}
