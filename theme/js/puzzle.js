// One puzzle: its body (the authors' HTML), authors, files, scripts and the
// answer form. The page is built once per visit; state refreshes only touch
// its status line, so a half-typed answer is never lost.

import { h, replaceChildren, setTrustedHTML } from "./dom.js";
import { contentUrl, fetchPuzzle, submitAnswer } from "./api.js";
import { awardKey, board, pointsText, solvedByTeam } from "./contest.js";
import { puzzleHref } from "./board.js";

const ABSOLUTE = /^([a-z][a-z0-9+.-]*:|[/#?])/i;

// Bodies name their files relative to the puzzle ("logo.png"); the page lives
// elsewhere, so such references are pointed at the puzzle's content URL.
function resolveRelative(container, category, points) {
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
      el.setAttribute(attr, contentUrl(category, points, name));
    }
  }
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

  let solved = false;

  function update(state) {
    if (!state) return;
    solved = solvedByTeam(state).has(awardKey(category, points));
    const next = solved ? nextPuzzle(state, category, points) : null;
    replaceChildren(status,
      solved ? h("p", { class: "solved-note" }, "✓ Your team has solved this puzzle.") : null,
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
    const form = h("form", { class: "answer-form" },
      h("label", { for: "answer" }, "Answer"),
      h("div", { class: "answer-row" }, input, button),
      pattern ? h("p", { class: "hint", id: "answer-hint" }, "Expected form: ", pattern) : null,
      result);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      button.disabled = true;
      result.className = "result";
      replaceChildren(result, "Checking…");
      try {
        const outcome = await submitAnswer(category, points, input.value);
        result.className = outcome.ok ? "result ok" : "result fail";
        replaceChildren(result, outcome.description || (outcome.ok ? "Accepted" : "Not accepted"));
        if (outcome.ok) {
          input.value = "";
          app.refreshUntil((state) => solvedByTeam(state).has(awardKey(category, points)));
        }
      } catch (error) {
        result.className = "result fail";
        replaceChildren(result, error.message);
      } finally {
        button.disabled = false;
      }
    });
    return form;
  }

  function show(puzzle) {
    const pre = (puzzle && puzzle.Pre) || {};
    const authors = Array.isArray(pre.Authors) ? pre.Authors : [];
    const files = Array.isArray(pre.Attachments) ? pre.Attachments : [];
    const scripts = Array.isArray(pre.Scripts) ? pre.Scripts : [];
    const body = h("div", { class: "puzzle-body" });
    setTrustedHTML(body, typeof pre.Body === "string" ? pre.Body : "");
    resolveRelative(body, category, points);
    replaceChildren(content,
      authors.length ? h("p", { class: "authors" }, "By ", authors.join(", ")) : null,
      body,
      files.length ? h("section", { class: "files" },
        h("h2", {}, "Files"),
        h("ul", {}, files.map((name) => h("li", {},
          h("a", { href: contentUrl(category, points, name), download: name.split("/").pop() }, name))))) : null,
      answerForm(typeof pre.AnswerPattern === "string" ? pre.AnswerPattern : ""));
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
