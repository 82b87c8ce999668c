// The hints a puzzle sells, on its page: each offer with its cost, bought
// only once the team confirms in a dialog, and the text of the hints the
// team holds. The section stays hidden when the puzzle sells none or the
// server offers no hints. Hint texts are the authors' plain text and reach
// the page as text nodes, their line breaks kept by the style sheet.

import { h, replaceChildren } from "./dom.js";
import { buyHint, fetchHints } from "./api.js";
import { hintOffers, hintShown, pointsText } from "./contest.js";
import { buyQuestion } from "./texts.js";

let dialogs = 0;

// A modal dialog that asks, with the focus on Cancel; resolves true when
// the team confirms, false on Cancel or Escape.
function confirmDialog(parent, { title, text, confirm }) {
  dialogs += 1;
  const titleId = `hint-confirm-title-${dialogs}`;
  const textId = `hint-confirm-text-${dialogs}`;
  const yes = h("button", { type: "button", class: "confirm" }, confirm);
  const no = h("button", { type: "button", class: "cancel", autofocus: true }, "Cancel");
  const dialog = h("dialog", { class: "hint-confirm", "aria-labelledby": titleId, "aria-describedby": textId },
    h("h2", { id: titleId }, title),
    h("p", { id: textId }, text),
    h("div", { class: "dialog-buttons" }, yes, no));
  parent.appendChild(dialog);
  return new Promise((resolve) => {
    yes.addEventListener("click", () => dialog.close("yes"));
    no.addEventListener("click", () => dialog.close("no"));
    dialog.addEventListener("close", () => {
      dialog.remove();
      resolve(dialog.returnValue === "yes");
    });
    dialog.showModal();
  });
}

// app: refreshes the state once a purchase is made, so totals follow.
export function mountHints(category, points, app) {
  const list = h("ol", { class: "hint-list" });
  const result = h("p", { class: "result", role: "status" });
  const root = h("section", { class: "paid-hints", "aria-labelledby": "paid-hints-title", hidden: true },
    h("h2", { id: "paid-hints-title" }, "Hints"),
    h("p", { class: "hint" }, "A hint costs points, taken off your team's total when it is bought."),
    list,
    result);
  let offers = [];

  function say(kind, text) {
    result.className = kind ? `result ${kind}` : "result";
    replaceChildren(result, text);
  }

  function item(offer) {
    const name = h("span", { class: "hint-name" }, `Hint ${offer.n}`);
    if (offer.bought) {
      return h("li", { class: "bought", "data-hint": offer.n },
        name, " ", h("span", { class: "hint-cost" },
          offer.cost === 0 ? "free" : `bought for ${pointsText(offer.cost)}`),
        h("p", { class: "hint-text", tabindex: "-1" }, offer.text ?? ""));
    }
    const label = offer.cost === 0 ? `Show hint ${offer.n} (free)` : `Buy hint ${offer.n} for ${pointsText(offer.cost)}`;
    return h("li", { "data-hint": offer.n },
      name, " ", h("span", { class: "hint-cost" }, offer.cost === 0 ? "free" : pointsText(offer.cost)), " ",
      h("button", { type: "button", class: "buy", onclick: (e) => buy(offer, e.currentTarget) }, label));
  }

  function draw() {
    root.hidden = offers.length === 0;
    replaceChildren(list, offers.map(item));
  }

  async function buy(offer, button) {
    if (offer.cost > 0 && !(await confirmDialog(root, buyQuestion(offer.n, offer.cost)))) return;
    button.disabled = true;
    say(null, "Buying…");
    let outcome;
    try {
      outcome = await buyHint(category, points, offer.n);
    } catch (error) {
      outcome = { ok: false, description: error.message };
    }
    if (!root.isConnected) return;
    if (!outcome.ok) {
      button.disabled = false;
      say("fail", `Hint ${offer.n} was not given: ${outcome.description} Trying again never charges twice.`);
      return;
    }
    const text = typeof outcome.hint.Text === "string" ? outcome.hint.Text : "";
    offers = offers.map((o) => (o.n === offer.n ? { ...o, bought: true, text } : o));
    draw();
    say(null, offer.cost === 0 ? `Hint ${offer.n} is shown below its name.`
      : `Hint ${offer.n} bought for ${pointsText(offer.cost)}.`);
    const shown = list.querySelector(`li[data-hint="${offer.n}"] .hint-text`);
    if (shown) shown.focus();
    if (offer.cost > 0) app.refreshUntil((state) => hintShown(state, category, points, offer.n));
  }

  fetchHints(category, points).then(({ offers: listed }) => {
    offers = hintOffers(listed);
    draw();
  }, () => {
    // A server that sells no hints has no such route; the page goes on without.
  });

  return { root };
}
