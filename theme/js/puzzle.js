// One puzzle: its body (the authors' HTML), authors, files, scripts, the
// hints it sells and the answer form. The page is built once per visit; state refreshes only touch
// its status line, so a half-typed answer is never lost. Once the team holds
// the award the form gives way to when it was solved.

import { h, replaceChildren, setTrustedHTML } from "./dom.js";
import { contentLink, contentUrl, fetchContent, fetchPuzzle, submitAnswer } from "./api.js";
import { awardKey, board, pointsText, solvedAt, worth } from "./contest.js";
import { puzzleHref } from "./board.js";
import { mountHints } from "./hints.js";
import { answerLimit, contestRunning, currentSchedule, pollSchedule } from "./schedule.js";
import { pendingKeys, setPendingKeys } from "./session.js";
import { limitNote, ordinal } from "./texts.js";

// Waits between attempts to send an answer while the server cannot be reached.
const RETRY_SECONDS = [2, 4, 8, 15, 30];
const ALREADY_AWARDED = /already awarded/i;

const ABSOLUTE = /^([a-z][a-z0-9+.-]*:|[/#?])/i;

// Images that cannot carry script, so they may be shown from a blob of this page.
const RASTER = /\.(png|jpe?g|gif|webp|avif|bmp|ico)$/i;
const RASTER_TYPE = /^image\/(png|jpeg|gif|webp|avif|bmp|x-icon|vnd\.microsoft\.icon)$/i;

// A click on a link to one of the puzzle's files fetches the file with the
// team ID in the request's body and saves it under its name, so the ID never
// shows in an address a player sees or copies. The saved copy is typed as
// plain bytes: whatever the file is, it is stored, never opened on this origin.
function downloadOnClick(link, category, points, name, report) {
  link.addEventListener("click", async (event) => {
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    try {
      const blob = await fetchContent(category, points, name);
      const url = URL.createObjectURL(new Blob([blob], { type: "application/octet-stream" }));
      const save = h("a", { href: url, download: name.split("/").pop(), hidden: true });
      document.body.appendChild(save);
      save.click();
      save.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      report(null);
    } catch (error) {
      report(`${name} cannot be downloaded: ${error.message}`);
    }
  });
}

// A raster image is fetched with the ID in the body and shown from a blob;
// other images (SVG may hold script) and scripts keep the ID in the query of
// the address the page loads them from.
async function showImage(img, category, points, name) {
  try {
    const blob = await fetchContent(category, points, name);
    if (RASTER_TYPE.test(blob.type)) {
      img.setAttribute("src", URL.createObjectURL(blob));
      return;
    }
  } catch {
    // Fall back to the plain address, which reports the failure its own way.
  }
  img.setAttribute("src", contentUrl(category, points, name));
}

// Bodies name their files relative to the puzzle ("logo.png"); the page lives
// elsewhere, so such references are pointed at the puzzle's content.
// Returns the names referenced, which the body already shows or links.
function resolveRelative(container, category, points, report) {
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
      name = name.replace(/^(\.\/)+/, "");
      referenced.add(name);
      if (el.localName === "a" && attr === "href") {
        el.setAttribute("href", contentLink(category, points, name));
        downloadOnClick(el, category, points, name, report);
      } else if (el.localName === "img" && attr === "src" && RASTER.test(name)) {
        el.removeAttribute("src");
        showImage(el, category, points, name);
      } else {
        el.setAttribute(attr, contentUrl(category, points, name));
      }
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
  // Under dynamic scoring, what the puzzle counts now where that differs
  // from the point value in its heading.
  const worthNote = h("p", { class: "worth-note", hidden: true });
  const content = h("div", { class: "puzzle-content" }, h("p", { class: "loading" }, "Loading puzzle…"));
  const root = h("div", { class: "puzzle" },
    h("p", { class: "crumbs" }, h("a", { href: "#/" }, "← All puzzles")),
    h("h1", { tabindex: "-1" }, h("span", { class: "name" }, category), " ",
      h("span", { class: "points" }, pointsText(points))),
    worthNote,
    status,
    content);
  const key = awardKey(category, points);

  // When the team solved it (Unix seconds), once known; whether an answer
  // was accepted while the contest is suspended; and where the answer form
  // stands once the puzzle is shown.
  let solvedWhen = null;
  let pending = pendingKeys().has(key);
  let formSlot = null;
  let limitSlot = null;

  function showSolved() {
    if ((solvedWhen === null && !pending) || !formSlot) return;
    // Keyboard focus in the form that goes away moves to what replaces it.
    const hadFocus = formSlot.contains(document.activeElement);
    const panel = solvedWhen !== null
      ? h("p", { class: "solved-panel", tabindex: "-1" },
        h("strong", {}, "✓ Solved"),
        ` at ${solvedTime(solvedWhen)}: ${pointsText(points)} awarded to your team; there is nothing more to submit.`)
      : h("p", { class: "solved-panel pending", tabindex: "-1" },
        h("strong", {}, "✓ Accepted"),
        `: it will be scored when the contest resumes (${pointsText(points)} for your team); there is nothing more to submit.`);
    if (formSlot.firstChild && formSlot.firstChild.className === panel.className &&
        formSlot.firstChild.textContent === panel.textContent) return;
    replaceChildren(formSlot, panel);
    if (hadFocus) panel.focus();
  }

  function showWorth(state) {
    const now = worth(state, category, points);
    const text = now === points ? ""
      : `Worth ${pointsText(now)} now: a puzzle's value falls as more teams solve it.`;
    if (worthNote.textContent !== text) replaceChildren(worthNote, text);
    worthNote.hidden = text === "";
  }

  function showLimit() {
    if (!limitSlot) return;
    const text = limitNote(answerLimit(currentSchedule()));
    if (limitSlot.textContent !== (text || "")) replaceChildren(limitSlot, text || "");
    limitSlot.hidden = !text;
  }

  function update(state) {
    if (!state) return;
    const when = solvedAt(state, category, points);
    if (when !== null) {
      solvedWhen = when;
      pending = false;
    }
    showSolved();
    showLimit();
    showWorth(state);
    const next = solvedWhen !== null ? nextPuzzle(state, category, points) : null;
    replaceChildren(status,
      solvedWhen !== null
        ? h("p", { class: "solved-note" }, `✓ Your team solved this puzzle at ${solvedTime(solvedWhen)}.`)
        : null,
      next ? h("p", {}, h("a", { class: "next", href: puzzleHref(category, next.points) },
        `Next in ${category}: ${pointsText(next.points)} →`)) : null);
  }

  function answerForm(pattern) {
    const described = ["answer-trim", pattern ? "answer-hint" : null, "answer-limit"];
    const input = h("input", {
      id: "answer", name: "answer", type: "text", autocomplete: "off", spellcheck: "false",
      autocapitalize: "off", placeholder: pattern || null,
      "aria-describedby": described.filter(Boolean).join(" "),
    });
    const button = h("button", { type: "submit" }, "Submit");
    const result = h("p", { class: "result", role: "status" });
    limitSlot = h("p", { class: "hint", id: "answer-limit", hidden: true });
    const el = h("form", { class: "answer-form" },
      h("label", { for: "answer" }, "Answer"),
      h("div", { class: "answer-row" }, input, button),
      pattern ? h("p", { class: "hint", id: "answer-hint" }, "Expected form: ", pattern) : null,
      h("p", { class: "hint", id: "answer-trim" },
        "Spaces and line breaks before and after the answer are removed before it is sent."),
      limitSlot,
      result);
    showLimit();

    function say(kind, text) {
      result.className = kind ? `result ${kind}` : "result";
      replaceChildren(result, text);
    }

    // A wrong answer after a wrong answer looks different from the one
    // before it: it is counted, and the message flashes.
    let wrongInARow = 0;
    function wrong(text) {
      wrongInARow += 1;
      say("fail", wrongInARow === 1 ? text : `${text} (${ordinal(wrongInARow)} try)`);
      result.classList.remove("flash");
      void result.offsetWidth;  // restarts the animation
      result.classList.add("flash");
    }

    // Past the limit the server names the wait; until it is over the form
    // counts it down and Submit stays disabled.
    let lockedUntil = 0;
    let lockTimer = null;
    function lock(seconds) {
      clearInterval(lockTimer);
      lockedUntil = Date.now() + seconds * 1000;
      const tick = () => {
        const left = Math.ceil((lockedUntil - Date.now()) / 1000);
        if (left <= 0 || !el.isConnected) {
          clearInterval(lockTimer);
          lockTimer = null;
          button.disabled = false;
          if (el.isConnected) say(null, "Your team may answer again.");
          return;
        }
        button.disabled = true;
        say("fail", `Too many wrong answers from your team; try again in ${left} s.`);
      };
      tick();
      lockTimer = setInterval(tick, 1000);
    }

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
      say(null, "Not sent: the server could not be reached. Submit again when ready.");
    });

    function solvedNow() {
      solvedWhen = Date.now() / 1000;
      app.refreshUntil((state) => solvedAt(state, category, points) !== null);
      showSolved();
    }

    // While the contest is suspended an accepted answer waits to be scored;
    // the board marks the puzzle meanwhile.
    function pendingNow() {
      pending = true;
      setPendingKeys(new Set([...pendingKeys(), key]));
      showSolved();
      app.refreshUntil(() => true);
    }

    async function send(answer, attempt) {
      button.disabled = true;
      say(null, attempt === 0 ? "Checking…" : "Sending again…");
      try {
        const outcome = await submitAnswer(category, points, answer);
        // Whether an accepted answer is scored now depends on the schedule as it is now.
        if (outcome.ok) await pollSchedule();
        if (ALREADY_AWARDED.test(outcome.description) || (outcome.ok && contestRunning())) {
          solvedNow();
        } else if (outcome.ok) {
          pendingNow();
        } else if (outcome.retryAfter !== null) {
          lock(outcome.retryAfter);
        } else {
          wrong(outcome.description || "Not accepted");
        }
      } catch (error) {
        if (!error.unreachable) {
          say("fail", error.message);
          return;
        }
        let left = RETRY_SECONDS[Math.min(attempt, RETRY_SECONDS.length - 1)];
        const waiting = () => say("fail", `The server cannot be reached; trying again in ${left} s.`);
        waiting();
        retry = {
          timer: setInterval(() => {
            left -= 1;
            if (left > 0) {
              waiting();
              return;
            }
            cancelRetry();
            if (el.isConnected) send(answer, attempt + 1);
          }, 1000),
        };
      } finally {
        button.disabled = lockTimer !== null;
      }
    }

    el.addEventListener("submit", (event) => {
      event.preventDefault();
      if (lockTimer !== null) return;
      cancelRetry();
      // Pasted answers often carry a space or a line break at either end.
      const answer = input.value.trim();
      if (answer === "") {
        say("fail", "Enter an answer first.");
        return;
      }
      send(answer, 0);
    });
    return el;
  }

  function show(puzzle) {
    const pre = (puzzle && puzzle.Pre) || {};
    const authors = Array.isArray(pre.Authors) ? pre.Authors : [];
    const files = Array.isArray(pre.Attachments) ? pre.Attachments : [];
    const scripts = Array.isArray(pre.Scripts) ? pre.Scripts : [];
    const body = h("div", { class: "puzzle-body" });
    const fileError = h("p", { class: "error", role: "alert", hidden: true });
    const report = (text) => {
      fileError.hidden = !text;
      replaceChildren(fileError, text || "");
    };
    setTrustedHTML(body, typeof pre.Body === "string" ? pre.Body : "");
    // A file the body shows or links already (an inline image) is not listed again.
    const referenced = resolveRelative(body, category, points, report);
    const listed = files.filter((name) => !referenced.has(name));
    formSlot = h("div", { class: "answer-slot" },
      answerForm(typeof pre.AnswerPattern === "string" ? pre.AnswerPattern : ""));
    const fileLink = (name) => {
      const link = h("a", { href: contentLink(category, points, name), download: name.split("/").pop() }, name);
      downloadOnClick(link, category, points, name, report);
      return link;
    };
    replaceChildren(content,
      authors.length ? h("p", { class: "authors" }, "By ", authors.join(", ")) : null,
      body,
      listed.length ? h("section", { class: "files" },
        h("h2", {}, "Files"),
        h("ul", {}, listed.map((name) => h("li", {}, fileLink(name))))) : null,
      fileError,
      mountHints(category, points, app).root,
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
