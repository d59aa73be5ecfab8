// SubscribeTick through a real gRPC-Web client: a tick every second, the first after one
// second, none after the client cancels, and the call's end on the server.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { sharedServer } from "./lib/shared_server.mjs";
import { client as newClient } from "./lib/tasks.mjs";

// Debug mode, so the server's line for the end of each call shows.
const shared = sharedServer({ env: { kvz_debug: "1" } });

test("SubscribeTick sends about three ticks in 3.5 s, one second apart, none after cancel", async () => {
  const client = newClient(shared.server, shared.schema);
  const controller = new AbortController();
  const ticks = [];
  const start = performance.now();
  const reading = (async () => {
    try {
      for await (const tick of client.subscribeTick({}, { signal: controller.signal })) {
        ticks.push({ at: performance.now() - start, timestamp: Number(tick.timestamp) });
      }
    } catch (e) {
      if (!controller.signal.aborted) throw e;
    }
  })();
  await sleep(3500);
  const before = Math.floor(Date.now() / 1000);
  controller.abort();
  await reading;
  const seen = ticks.length;

  assert.ok(seen >= 2 && seen <= 4, `${seen} ticks`);
  assert.ok(ticks[0].at >= 900, `first tick after ${ticks[0].at} ms`);
  for (let i = 1; i < ticks.length; i++) {
    const gap = ticks[i].at - ticks[i - 1].at;
    assert.ok(gap > 700 && gap < 1300, `gap ${gap} ms`);
    // Whole seconds of the server's clock, one apart (two only if a second boundary fell
    // between two wake-ups a millisecond apart).
    const step = ticks[i].timestamp - ticks[i - 1].timestamp;
    assert.ok(step === 1 || step === 2, `timestamp step ${step}`);
  }
  assert.ok(Math.abs(ticks.at(-1).timestamp - before) <= 2, "timestamps are the wall clock");

  // The server sees the client leave, ends the call and sends nothing more.
  await shared.server.waitForOutput(/rpc \/Service\/SubscribeTick ended with status 0/, 3000);
  await sleep(1500);
  assert.equal(ticks.length, seen);
});

test("two tick subscriptions run side by side, each with its own timer", async () => {
  const client = newClient(shared.server, shared.schema);
  const take = async (n) => {
    const got = [];
    const controller = new AbortController();
    try {
      for await (const tick of client.subscribeTick({}, { signal: controller.signal })) {
        got.push(tick);
        if (got.length === n) controller.abort();
      }
    } catch (e) {
      if (!controller.signal.aborted) throw e;
    }
    return got;
  };
  const started = performance.now();
  const [a, b] = await Promise.all([take(2), take(2)]);
  const took = performance.now() - started;
  assert.equal(a.length, 2);
  assert.equal(b.length, 2);
  // Side by side: two ticks each take about two seconds, not four.
  assert.ok(took < 3200, `took ${took} ms`);
});

test("a silent CompressProgress call ends on the server when the client cancels", async () => {
  const client = newClient(shared.server, shared.schema);
  const controller = new AbortController();
  const before = shared.server.stdout().split("\n").length;
  const reading = (async () => {
    try {
      for await (const event of client.compressProgress({}, { signal: controller.signal })) {
        assert.fail(`no compression runs, yet an event came: ${JSON.stringify(event)}`);
      }
    } catch (e) {
      if (!controller.signal.aborted) throw e;
    }
  })();
  await sleep(500);
  const endedEarly = shared.server.stdout().split("\n").slice(before - 1)
    .some((l) => l.includes("rpc /Service/CompressProgress ended"));
  assert.equal(endedEarly, false, "the call must stay open while the client keeps it");
  controller.abort();
  await reading;
  // Nothing was sent on it, so only the hang-up of the socket can have ended it.
  await shared.server.waitForOutput(/rpc \/Service\/CompressProgress ended with status 0/, 3000);
});
