// Signing in: the team enters the team ID it was issued and, the first time,
// the display name it registers under. An ID that is already registered is
// simply remembered.

import { h, replaceChildren } from "./dom.js";
import { fetchState, register } from "./api.js";
import { registered } from "./contest.js";
import { lastTeamId } from "./session.js";

const ALREADY_REGISTERED = "Team ID is already registered";
const UNKNOWN_ID = "Team ID not found in list of valid Team IDs";
// The server refuses longer names; it counts characters (code points), the
// field's maxlength counts UTF-16 units, which is never fewer.
export const NAME_LIMIT = 100;

export function mountRegister(app) {
  // The ID used last is offered again, so a team signed out by a reset of
  // the contest only has to choose its name once more.
  const idInput = h("input", {
    id: "team-id", name: "id", type: "text", required: true, autocomplete: "off",
    spellcheck: "false", autocapitalize: "off", "aria-describedby": "team-id-help",
    value: lastTeamId() || null,
  });
  const nameInput = h("input", {
    id: "team-name", name: "name", type: "text", autocomplete: "off", maxlength: String(NAME_LIMIT),
    "aria-describedby": "team-name-help",
  });
  const button = h("button", { type: "submit" }, "Sign in");
  const result = h("p", { class: "result", role: "status" });
  const form = h("form", { class: "register-form" },
    h("label", { for: "team-id" }, "Team ID"),
    idInput,
    h("p", { class: "help", id: "team-id-help" }, "The ID your team was handed by the organisers."),
    h("label", { for: "team-name" }, "Team name"),
    nameInput,
    h("p", { class: "help", id: "team-name-help" },
      `Needed the first time only: at most ${NAME_LIMIT} characters, shown on the scoreboard, and it cannot be changed later.`),
    button,
    result);

  function fail(text) {
    result.className = "result fail";
    replaceChildren(result, text);
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const id = idInput.value.trim();
    const name = nameInput.value;
    if (id === "") return fail("Enter your team ID.");
    button.disabled = true;
    result.className = "result";
    replaceChildren(result, "Signing in…");
    try {
      if (name.trim() === "") {
        const state = await fetchState(id);
        if (registered(state)) {
          app.signIn(id);
        } else {
          fail("This team ID is not registered yet: choose a team name to register it.");
          nameInput.focus();
        }
        return;
      }
      const outcome = await register(id, name);
      if (outcome.ok) {
        app.signIn(id);
      } else if (outcome.description === ALREADY_REGISTERED) {
        app.signIn(id, "This team was registered before; you are signed in under its existing name.");
      } else if (outcome.description.startsWith(UNKNOWN_ID)) {
        fail(`${UNKNOWN_ID}. Check it for typos (it must match exactly), or ask the organisers.`);
      } else {
        fail(outcome.description || "Registration was refused.");
      }
    } catch (error) {
      fail(error.message);
    } finally {
      button.disabled = false;
    }
  });

  const root = h("div", { class: "register" },
    h("h1", { tabindex: "-1" }, "Sign in"),
    form);
  return { root, update() {} };
}
