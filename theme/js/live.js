// The server's event stream ("events", Server-Sent Events): while it is
// open the page learns of a solve, a registration, a message or a change of
// the schedule the moment it happens, and asks for the state document only
// then. A server without the stream (it answers 404) or a stream that keeps
// failing leaves the page to its regular polling.

// The kinds of event the server sends; each may change the state document.
// "reset" says events were missed and the document must be asked for again.
export const EVENT_KINDS = [
  "register", "award", "messages", "pause", "resume", "freeze", "thaw", "release",
  "category", "revoke", "restore", "reset",
];

// Kinds that also change the contest's schedule.
export const SCHEDULE_KINDS = new Set(["pause", "resume", "freeze", "thaw", "release", "reset"]);

const OPEN = 1;
const CLOSED = 2;

// The stream's address, for the signed-in team (its own awards show on a
// frozen board) or, with no team, for anyone.
export function eventsUrl(id) {
  return id ? "events?" + new URLSearchParams({ id }) : "events";
}

// Opens the stream at url and calls onEvent(kind) for each event and once
// each time the stream (re)opens, as events may have been missed while it
// was down. A browser reconnects a dropped stream by itself; a stream the
// browser gave up on is opened again after retryMs, unless it never opened
// at all (a server that predates it). live() says whether it is open now,
// so the page polls only while it is not.
export function followEvents(url, onEvent, { EventSource = globalThis.EventSource,
                                             retryMs = 30000 } = {}) {
  let source = null;
  let retry = null;
  let opened = false;
  let closed = false;

  function open() {
    retry = null;
    if (closed) return;
    const s = new EventSource(url);
    source = s;
    s.onopen = () => {
      opened = true;
      onEvent("open");
    };
    s.onerror = () => {
      if (s.readyState !== CLOSED) return;
      s.close();
      if (source === s) source = null;
      if (opened && !closed) retry = setTimeout(open, retryMs);
    };
    for (const kind of EVENT_KINDS) s.addEventListener(kind, () => onEvent(kind));
  }

  if (typeof EventSource === "function") open();
  return {
    live() {
      return source !== null && source.readyState === OPEN;
    },
    close() {
      closed = true;
      clearTimeout(retry);
      if (source) source.close();
      source = null;
    },
  };
}
