// The routes of the server the client speaks to, always addressed relative to this page so
// that the client works under any base path.

import { participantId, teamId } from "./session.js";

// `unreachable`: no answer came at all (server down, network gone), so the
// same request may simply be sent again later.
export class RequestError extends Error {
  constructor(message, unreachable = false) {
    super(message);
    this.unreachable = unreachable;
  }
}

function identity() {
  return { id: teamId(), pid: participantId() };
}

// The last state document per team ID, with its ETag: a poll sends the tag
// and, while the document is unchanged, gets a bodiless 304 instead of it.
const lastState = new Map();

// seen(response), when given, is shown the response before its body is read.
async function post(route, fields, held, seen) {
  const body = new URLSearchParams({ ...identity(), ...fields });
  const headers = held ? { "If-None-Match": held.etag } : {};
  let response;
  try {
    response = await fetch(route, { method: "POST", body, headers, cache: "no-store" });
  } catch {
    throw new RequestError("The server cannot be reached. Check your connection; retrying shortly.", true);
  }
  if (seen) seen(response);
  if (held && response.status === 304) return held.doc;
  if (!response.ok) {
    const text = (await response.text().catch(() => "")).trim();
    throw new RequestError(text || `The server answered ${response.status} ${response.statusText}.`);
  }
  let doc;
  try {
    doc = await response.json();
  } catch {
    throw new RequestError("The server sent a reply this page cannot read.");
  }
  const etag = response.headers.get("ETag");
  if (route === "state") {
    if (etag) lastState.set(body.get("id"), { etag, doc });
    else lastState.delete(body.get("id"));
  }
  return doc;
}

// The state document, for the signed-in team or for the team ID given.
export function fetchState(id) {
  const fields = id === undefined ? {} : { id };
  const team = id === undefined ? teamId() : id;
  return post("state", fields, lastState.get(team));
}

// JSend envelope: {status, data: {short, description}}.
function jsendResult(envelope) {
  const data = envelope && typeof envelope.data === "object" && envelope.data ? envelope.data : {};
  return {
    ok: envelope && envelope.status === "success",
    short: String(data.short ?? ""),
    description: String(data.description ?? ""),
  };
}

export async function register(id, name) {
  return jsendResult(await post("register", { id, name }));
}

// Adds retryAfter: the seconds the server asks to wait (its Retry-After), or null.
export async function submitAnswer(category, points, answer) {
  let retryAfter = null;
  const envelope = await post("answer", { cat: category, points: String(points), answer }, null,
    (response) => {
      const wait = Number.parseInt(response.headers.get("Retry-After") || "", 10);
      if (Number.isFinite(wait) && wait >= 0) retryAfter = wait;
    });
  return { ...jsendResult(envelope), retryAfter };
}

// The hints the puzzle sells, as the server lists them for the team (an
// array of {N, Cost, Bought, Text}), or null with the reason it gave.
export async function fetchHints(category, points) {
  const envelope = await post("hint", { cat: category, points: String(points) });
  if (envelope && envelope.status === "success") return { offers: envelope.data, reason: null };
  return { offers: null, reason: jsendResult(envelope).description };
}

// Buys hint n (from 1) of the puzzle, or fetches it again once bought:
// {ok, hint: {N, Cost, Text}} or {ok: false, description}.
export async function buyHint(category, points, n) {
  const envelope = await post("hint", { cat: category, points: String(points), n: String(n) });
  if (envelope && envelope.status === "success" && envelope.data && typeof envelope.data === "object") {
    return { ok: true, hint: envelope.data, description: "" };
  }
  const { short, description } = jsendResult(envelope);
  return { ok: false, hint: null, description: description || short || "The hint was not given." };
}

function contentPath(category, points, file) {
  const name = file.split("/").map(encodeURIComponent).join("/");
  return `content/${encodeURIComponent(category)}/${encodeURIComponent(String(points))}/${name}`;
}

// A URL for a script or an image the page loads itself: the identity travels
// in the query. Links that people see, open or copy use contentLink instead.
export function contentUrl(category, points, file) {
  return contentPath(category, points, file) + "?" + new URLSearchParams(identity());
}

// The file's address without the team ID, for links.
export function contentLink(category, points, file) {
  return contentPath(category, points, file);
}

// The file itself, asked for with the identity in the request's body.
export async function fetchContent(category, points, file) {
  const body = new URLSearchParams(identity());
  let response;
  try {
    response = await fetch(contentPath(category, points, file), { method: "POST", body, cache: "no-store" });
  } catch {
    throw new RequestError("The server cannot be reached. Check your connection and try again.", true);
  }
  if (!response.ok) {
    const text = (await response.text().catch(() => "")).trim();
    throw new RequestError(text || `The server answered ${response.status} ${response.statusText}.`);
  }
  return response.blob();
}

export function fetchPuzzle(category, points) {
  return post(contentPath(category, points, "puzzle.json"), {});
}
