// Wording of the answer form and the hints that depends on numbers, kept
// apart from the DOM so that it is tested with node on its own.

import { pointsText } from "./contest.js";

// "1st", "2nd", "3rd", "4th", "11th", "22nd".
export function ordinal(n) {
  const teen = n % 100 >= 11 && n % 100 <= 13;
  const suffix = teen ? "th" : ({ 1: "st", 2: "nd", 3: "rd" })[n % 10] || "th";
  return `${n}${suffix}`;
}

// A window of whole seconds in the largest unit that divides it: "2 h",
// "1 min", "90 s".
export function windowText(seconds) {
  if (seconds % 3600 === 0) return `${seconds / 3600} h`;
  if (seconds % 60 === 0) return `${seconds / 60} min`;
  return `${seconds} s`;
}

// What the form says of the wrong-answer limit ({count, window}) before it
// is reached; null without a limit.
export function limitNote(limit) {
  if (!limit) return null;
  const answers = limit.count === 1 ? "1 wrong answer" : `${limit.count} wrong answers`;
  return `Your team shares one allowance of ${answers} per ${windowText(limit.window)} ` +
    "across all its puzzles and members; past it, answers wait until the allowance frees up.";
}

// What the dialog asks before hint n is bought for `cost`.
export function buyQuestion(n, cost) {
  return {
    title: `Buy hint ${n}?`,
    text: `It costs ${pointsText(cost)}, taken off your team's total at once. ` +
      "Every member of your team can read it afterwards, and it is never charged again.",
    confirm: `Buy for ${pointsText(cost)}`,
  };
}
