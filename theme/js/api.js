// The five routes of the server, always addressed relative to this page so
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

async function post(route, fields) {
  const body = new URLSearchParams({ ...identity(), ...fields });
  let response;
  try {
    response = await fetch(route, { method: "POST", body, cache: "no-store" });
  } catch {
    throw new RequestError("The server cannot be reached. Check your connection; retrying shortly.", true);
  }
  if (!response.ok) {
    const text = (await response.text().catch(() => "")).trim();
    throw new RequestError(text || `The server answered ${response.status} ${response.statusText}.`);
  }
  try {
    return await response.json();
  } catch {
    throw new RequestError("The server sent a reply this page cannot read.");
  }
}

// The state document, for the signed-in team or for the team ID given.
export function fetchState(id) {
  return post("state", id === undefined ? {} : { id });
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

export async function submitAnswer(category, points, answer) {
  return jsendResult(await post("answer", { cat: category, points: String(points), answer }));
}

function contentPath(category, points, file) {
  const name = file.split("/").map(encodeURIComponent).join("/");
  return `content/${encodeURIComponent(category)}/${encodeURIComponent(String(points))}/${name}`;
}

// A URL for a link or a script tag: the identity travels in the query.
export function contentUrl(category, points, file) {
  return contentPath(category, points, file) + "?" + new URLSearchParams(identity());
}

export function fetchPuzzle(category, points) {
  return post(contentPath(category, points, "puzzle.json"), {});
}
