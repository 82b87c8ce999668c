// One puzzle: its body (the authors' HTML), authors, files, scripts and the
// answer form. The page is built once per visit; state refreshes only touch
// its status line, so a half-typed answer is never lost. Once the team holds
// the award the form gives way to when it was solved.

import { h, replaceChildren, setTrustedHTML } from "./dom.js";
import { contentUrl, fetchPuzzle, submitAnswer } from "./api.js";
import { board, pointsText, solvedAt } from "./contest.js";
import { puzzleHref } from "./board.js";

// Waits between attempts to send an answer while the server cannot be reached.
const RETRY_SECONDS = [2, 4, 8, 15, 30];
const ALREADY_AWARDED = /already awarded/i;

const ABSOLUTE = /^([a-z][a-z0-9+.-]*:|[/#?])/i;

// Bodies name their files relative to the puzzle ("logo.png"); the page lives
// elsewhere, so such references are pointed at the puzzle's content URL.
// Returns the names referenced, which the body already shows or links.
function resolveRelative(container, category, points) {
  const referenced = new Set();
  for (const [selector, attr] of [["[src]", "src"], ["[href]", "href"]]) {
    for (const el of container.querySelectorAll(selector)) {
      const value = el.getAttribute(attr);
      if (value === null || value === "" || ABSOLUTE.test(value)) continue;
      const path = value.split(/[?#]/, 1)[0];
      let name;
      try {
        name = path.split("/").map(decodeURIComponent).join("/");
      } catch {
        continue;
      }
      referenced.add(name.replace(/^(\.\/)+/, ""));
      el.setAttribute(attr, contentUrl(category, points, name));
    }
  }
  return referenced;
}

function solvedTime(when) {
  const d = new Date(when * 1000);
  const time = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  if (d.toDateString() === new Date().toDateString()) return time;
  return d.toLocaleDateString([], { month: "short", day: "numeric" }) + ", " + time;
}

function loadScripts(container, category, points, scripts) {
  for (const name of scripts) {
    const script = document.createElement("script");
    script.src = contentUrl(category, points, name);
    script.async = false;
    container.appendChild(script);
  }
}

function nextPuzzle(state, category, points) {
  const cat = board(state).find((c) => c.name === category);
  if (!cat) return null;
  return cat.puzzles.find((p) => !p.solved && p.points !== points) || null;
}

export function mountPuzzle(category, points, app) {
  const status = h("div", { class: "puzzle-status", "aria-live": "polite" });
  const content = h("div", { class: "puzzle-content" }, h("p", { class: "loading" }, "Loading puzzle…"));
  const root = h("div", { class: "puzzle" },
    h("p", { class: "crumbs" }, h("a", { href: "#/" }, "← All puzzles")),
    h("h1", { tabindex: "-1" }, h("span", { class: "name" }, category), " ",
      h("span", { class: "points" }, pointsText(points))),
    status,
    content);

  // When the team solved it (Unix seconds), once known, and where the
  // answer form stands once the puzzle is shown.
  let solvedWhen = null;
  let formSlot = null;

  function showSolved() {
    if (solvedWhen === null || !formSlot) return;
    // Keyboard focus in the form that goes away moves to what replaces it.
    const hadFocus = formSlot.contains(document.activeElement);
    const panel = h("p", { class: "solved-panel", tabindex: "-1" },
      h("strong", {}, "✓ Solved"),
      ` at ${solvedTime(solvedWhen)}: ${pointsText(points)} awarded to your team; there is nothing more to submit.`);
    replaceChildren(formSlot, panel);
    if (hadFocus) panel.focus();
  }

  function update(state) {
    if (!state) return;
    const when = solvedAt(state, category, points);
    if (when !== null) {
      solvedWhen = when;
      showSolved();
    }
    const next = solvedWhen !== null ? nextPuzzle(state, category, points) : null;
    replaceChildren(status,
      solvedWhen !== null
        ? h("p", { class: "solved-note" }, `✓ Your team solved this puzzle at ${solvedTime(solvedWhen)}.`)
        : null,
      next ? h("p", {}, h("a", { class: "next", href: puzzleHref(category, next.points) },
        `Next in ${category}: ${pointsText(next.points)} →`)) : null);
  }

  function answerForm(pattern) {
    const input = h("input", {
      id: "answer", name: "answer", type: "text", autocomplete: "off", spellcheck: "false",
      autocapitalize: "off", placeholder: pattern || null,
      "aria-describedby": pattern ? "answer-hint" : null,
    });
    const button = h("button", { type: "submit" }, "Submit");
    const result = h("p", { class: "result", role: "status" });
    const el = h("form", { class: "answer-form" },
      h("label", { for: "answer" }, "Answer"),
      h("div", { class: "answer-row" }, input, button),
      pattern ? h("p", { class: "hint", id: "answer-hint" }, "Expected form: ", pattern) : null,
      result);

    // An attempt that could not reach the server is sent again by itself,
    // until it gets an answer or the team changes what it sends.
    let retry = null;
    function cancelRetry() {
      if (retry) clearInterval(retry.timer);
      retry = null;
    }
    input.addEventListener("input", () => {
      if (!retry) return;
      cancelRetry();
      result.className = "result";
      replaceChildren(result, "Not sent: the server could not be reached. Submit again when ready.");
    });

    function solvedNow() {
      solvedWhen = Date.now() / 1000;
      app.refreshUntil((state) => solvedAt(state, category, points) !== null);
      showSolved();
    }

    async function send(answer, attempt) {
      button.disabled = true;
      result.className = "result";
      replaceChildren(result, attempt === 0 ? "Checking…" : "Sending again…");
      try {
        const outcome = await submitAnswer(category, points, answer);
        if (outcome.ok || ALREADY_AWARDED.test(outcome.description)) {
          solvedNow();
          return;
        }
        result.className = "result fail";
        replaceChildren(result, outcome.description || "Not accepted");
      } catch (error) {
        result.className = "result fail";
        if (!error.unreachable) {
          replaceChildren(result, error.message);
          return;
        }
        let left = RETRY_SECONDS[Math.min(attempt, RETRY_SECONDS.length - 1)];
        const say = () => replaceChildren(result,
          `The server cannot be reached; trying again in ${left} s.`);
        say();
        retry = {
          timer: setInterval(() => {
            left -= 1;
            if (left > 0) {
              say();
              return;
            }
            cancelRetry();
            if (el.isConnected) send(answer, attempt + 1);
          }, 1000),
        };
      } finally {
        button.disabled = false;
      }
    }

    el.addEventListener("submit", (event) => {
      event.preventDefault();
      cancelRetry();
      send(input.value, 0);
    });
    return el;
  }

  function show(puzzle) {
    const pre = (puzzle && puzzle.Pre) || {};
    const authors = Array.isArray(pre.Authors) ? pre.Authors : [];
    const files = Array.isArray(pre.Attachments) ? pre.Attachments : [];
    const scripts = Array.isArray(pre.Scripts) ? pre.Scripts : [];
    const body = h("div", { class: "puzzle-body" });
    setTrustedHTML(body, typeof pre.Body === "string" ? pre.Body : "");
    // A file the body shows or links already (an inline image) is not listed again.
    const referenced = resolveRelative(body, category, points);
    const listed = files.filter((name) => !referenced.has(name));
    formSlot = h("div", { class: "answer-slot" },
      answerForm(typeof pre.AnswerPattern === "string" ? pre.AnswerPattern : ""));
    replaceChildren(content,
      authors.length ? h("p", { class: "authors" }, "By ", authors.join(", ")) : null,
      body,
      listed.length ? h("section", { class: "files" },
        h("h2", {}, "Files"),
        h("ul", {}, listed.map((name) => h("li", {},
          h("a", { href: contentUrl(category, points, name), download: name.split("/").pop() }, name))))) : null,
      formSlot);
    showSolved();
    loadScripts(content, category, points, scripts);
  }

  fetchPuzzle(category, points).then(show, (error) => {
    // The server answers a puzzle that is not open to this team as an unknown category.
    const text = error.message === "Category not found"
      ? "This puzzle is not open to your team (yet), or does not exist."
      : "This puzzle cannot be loaded: " + error.message;
    replaceChildren(content, h("p", { class: "error" }, text));
  });

  return { root, update };
}
