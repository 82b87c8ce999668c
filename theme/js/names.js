// Team names as the pages show them: on one line, cut with an ellipsis past
// a width, the full name on hover. The labels come from contest.js.

import { h } from "./dom.js";

export function nameTag(labels, key) {
  const fallback = `team #${key}`;
  const label = labels.get(key) || { text: fallback, full: fallback, blank: true };
  return h("span", { class: label.blank ? "team-name unnamed" : "team-name", title: label.full },
    label.text);
}
