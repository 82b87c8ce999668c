// The client's following of the event stream (theme/js/live.js) over a
// stand-in EventSource, run by node's test runner.

import assert from "node:assert/strict";
import test from "node:test";
import { eventsUrl, followEvents } from "../../theme/js/live.js";

// An EventSource the test drives: open(), send(kind), fail(readyState).
function fakeSource() {
  const made = [];
  class Fake {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.listeners = new Map();
      this.closed = false;
      made.push(this);
    }
    addEventListener(kind, fn) {
      this.listeners.set(kind, fn);
    }
    close() {
      this.closed = true;
      this.readyState = 2;
    }
    open() {
      this.readyState = 1;
      this.onopen();
    }
    send(kind) {
      const fn = this.listeners.get(kind);
      if (fn) fn({ data: "{}" });
    }
    fail(readyState) {
      this.readyState = readyState;
      this.onerror();
    }
  }
  return { Fake, made };
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("the stream's address carries the team ID, escaped", () => {
  assert.equal(eventsUrl(""), "events");
  assert.equal(eventsUrl("a b&c=d"), "events?id=a+b%26c%3Dd");
});

test("each event, and each opening, asks for the state; live while open", async () => {
  const { Fake, made } = fakeSource();
  const seen = [];
  const stream = followEvents("events?id=t1", (kind) => seen.push(kind), { EventSource: Fake, retryMs: 20 });
  assert.equal(made.length, 1);
  assert.equal(made[0].url, "events?id=t1");
  assert.equal(stream.live(), false);
  made[0].open();
  assert.equal(stream.live(), true);
  for (const kind of ["award", "messages", "reset", "not-a-kind"]) made[0].send(kind);
  assert.deepEqual(seen, ["open", "award", "messages", "reset"]);

  // A dropped connection the browser retries itself: nothing to do, not live.
  made[0].fail(0);
  assert.equal(stream.live(), false);
  made[0].open();
  // Given up after it had worked: opened again after a while.
  made[0].fail(2);
  assert.equal(made[0].closed, true);
  await wait(60);
  assert.equal(made.length, 2);
  made[1].open();
  assert.equal(stream.live(), true);
  assert.deepEqual(seen, ["open", "award", "messages", "reset", "open", "open"]);
  stream.close();
  assert.equal(made[1].closed, true);
  assert.equal(stream.live(), false);
});

test("a server without the stream is left to polling", async () => {
  const { Fake, made } = fakeSource();
  const stream = followEvents("events", () => assert.fail("no event expected"), { EventSource: Fake, retryMs: 10 });
  made[0].fail(2);  // a 404 or a wrong type: closed before it ever opened
  await wait(50);
  assert.equal(made.length, 1);
  assert.equal(stream.live(), false);

  // Without EventSource at all the page just polls.
  const none = followEvents("events", () => {}, { EventSource: null });
  assert.equal(none.live(), false);
  none.close();
});

test("closing stops a pending retry", async () => {
  const { Fake, made } = fakeSource();
  const stream = followEvents("events", () => {}, { EventSource: Fake, retryMs: 20 });
  made[0].open();
  made[0].fail(2);
  stream.close();
  await wait(60);
  assert.equal(made.length, 1);
});
