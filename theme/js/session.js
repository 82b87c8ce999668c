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

// Answers accepted while the contest was suspended wait outside the points
// log until it resumes; the page remembers which puzzles they were (for the
// team signed in now) so the board can mark them meanwhile, also after a reload.
function readPending() {
  try {
    const held = JSON.parse(get("pending") || "null");
    if (held && held.team === teamId() && Array.isArray(held.keys)) {
      return held.keys.filter((k) => typeof k === "string");
    }
  } catch {
    // A damaged entry is as good as none.
  }
  return [];
}

export function pendingKeys() {
  return new Set(readPending());
}

export function setPendingKeys(keys) {
  const list = [...keys];
  put("pending", list.length ? JSON.stringify({ team: teamId(), keys: list }) : null);
}
