// The score-over-time chart, drawn as SVG at the width it is shown at, so
// that its labels keep their size on a phone. Team names reach it as text
// nodes only (titles and the legend), never as markup.

import { h, svg } from "./dom.js";
import { nameTag } from "./names.js";

const MAX_WIDTH = 900;
const MIN_WIDTH = 280;
// The figure's own padding and border around the drawing.
const FRAME = 28;
const PAD = { left: 48, right: 16, top: 12, bottom: 32 };
// Lines and swatches take their colours from the style sheet (series-0 to
// series-7), which has a set for each colour scheme.
const SERIES = 8;

function niceStep(range, count) {
  const raw = range / Math.max(1, count);
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) {
    if (raw <= m * magnitude) return m * magnitude;
  }
  return 10 * magnitude;
}

const TIME_STEPS = [60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800];

// The shortest step that puts at most `count` labels on a range.
export function timeStep(range, count) {
  for (const s of TIME_STEPS) {
    if (Math.floor(range / s) + 1 <= count) return s;
  }
  return TIME_STEPS[TIME_STEPS.length - 1];
}

function timeLabel(seconds, range) {
  const d = new Date(seconds * 1000);
  const time = d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  if (range < 86400) return time;
  return d.toLocaleDateString([], { month: "short", day: "numeric" }) + " " + time;
}

// Tick labels are 12 px: a character takes at most about 7.5 px (wider
// than the average, so labels in any locale's format keep apart).
const LABEL_CHAR = 7.5;
const LABEL_GAP = 24;

// How many time labels fit on a plot `plotWidth` wide over [t0, t1], judged
// by the longest label of that range; at least 2.
export function timeLabelsThatFit(plotWidth, t0, t1) {
  const longest = Math.max(timeLabel(t0, t1 - t0).length, timeLabel(t1, t1 - t0).length);
  return Math.max(2, Math.floor(plotWidth / (longest * LABEL_CHAR + LABEL_GAP)));
}

// teams: [{key, steps: [[time, total], ...]}] in rank order; end: the time the
// lines run to. options: width (of the page's main column, in CSS pixels),
// labels (team key to display label), rest (the legend's word on the teams
// not drawn, or null).
export function scoreChart(teams, end, { width = 760, labels = new Map(), rest = null } = {}) {
  const all = teams.flatMap((t) => t.steps);
  if (all.length === 0) return null;
  const chartWidth = Math.round(Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, width - FRAME)));
  const chartHeight = Math.round(Math.max(220, Math.min(300, chartWidth * 0.42)));
  const fullName = (key) => (labels.get(key) || { full: `team #${key}` }).full;
  const first = Math.min(...all.map(([t]) => t));
  const t1 = Math.max(end, ...all.map(([t]) => t), first + 60);
  // A little room before the first award keeps its step off the axis.
  const t0 = first - Math.max(20, (t1 - first) * 0.03);
  const lo = Math.min(0, ...all.map(([, v]) => v));
  const hi = Math.max(1, ...all.map(([, v]) => v));
  const x = (t) => PAD.left + ((t - t0) / (t1 - t0)) * (chartWidth - PAD.left - PAD.right);
  const y = (v) => chartHeight - PAD.bottom - ((v - lo) / (hi - lo)) * (chartHeight - PAD.top - PAD.bottom);

  const grid = [];
  // Point totals are whole numbers, and so are the grid lines.
  const vStep = Math.max(1, niceStep(hi - lo, 5));
  for (let v = Math.ceil(lo / vStep) * vStep; v <= hi; v += vStep) {
    grid.push(svg("line", { class: "grid", x1: PAD.left, x2: chartWidth - PAD.right, y1: y(v), y2: y(v) }));
    grid.push(svg("text", { class: "tick", x: PAD.left - 6, y: y(v) + 4, "text-anchor": "end" }, String(v)));
  }
  // As many time labels as fit side by side with room between them.
  const tStep = timeStep(t1 - t0, timeLabelsThatFit(chartWidth - PAD.left - PAD.right, t0, t1));
  for (let t = Math.ceil(t0 / tStep) * tStep; t <= t1; t += tStep) {
    grid.push(svg("line", { class: "grid", x1: x(t), x2: x(t), y1: PAD.top, y2: chartHeight - PAD.bottom }));
    // Labels near either edge are anchored there, so none is cut off.
    const anchor = x(t) < PAD.left + 40 ? "start" : x(t) > chartWidth - PAD.right - 40 ? "end" : "middle";
    grid.push(svg("text", { class: "tick", x: x(t), y: chartHeight - PAD.bottom + 18, "text-anchor": anchor },
      timeLabel(t, t1 - t0)));
  }

  const lines = teams.map((team, i) => {
    let d = "";
    team.steps.forEach(([t, v], j) => {
      d += j === 0 ? `M${x(t).toFixed(1)},${y(v).toFixed(1)}` : `H${x(t).toFixed(1)}V${y(v).toFixed(1)}`;
    });
    d += `H${x(t1).toFixed(1)}`;
    return svg("path", { class: `line series-${i % SERIES}`, d },
      svg("title", {}, fullName(team.key)));
  });

  const chart = svg("svg", {
    viewBox: `0 0 ${chartWidth} ${chartHeight}`, width: chartWidth, height: chartHeight, role: "img", "aria-label": "Score over time of the leading teams",
  },
  svg("rect", { class: "plot", x: PAD.left, y: PAD.top, width: chartWidth - PAD.left - PAD.right,
    height: chartHeight - PAD.top - PAD.bottom }),
  grid, lines);

  const legend = h("ul", { class: "legend" },
    teams.map((team, i) => h("li", {},
      h("span", { class: `swatch series-${i % SERIES}` }),
      nameTag(labels, team.key))),
    rest ? h("li", { class: "rest" }, rest) : null);
  return h("figure", { class: "chart" }, chart, legend);
}
