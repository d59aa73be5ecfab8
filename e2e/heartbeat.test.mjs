// SubscribeTick through a real gRPC-Web client: a tick every second, the first after one
// second, none after the client cancels, and the call's end on the server.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { sharedServer } from "./lib/shared_server.mjs";
import { client as newClient } from "./lib/tasks.mjs";

// Debug mode, so the server's line for the end of each call shows.
const shared = sharedServer({ env: { kvz_debug: "1" } });

test("SubscribeTick sends a tick a second, the first after one second, none after cancel", async () => {
  const client = newClient(shared.server, shared.schema);
  const controller = new AbortController();
  const ticks = [];
  const start = performance.now();
  const wallStart = Math.floor(Date.now() / 1000);
  // Three ticks, counted; the server's timer sets when they come, so only how soon they may
  // come is checked (a busy machine delivers them late, never early).
  const reading = (async () => {
    try {
      for await (const tick of client.subscribeTick({}, { signal: controller.signal })) {
        ticks.push({ at: performance.now() - start, timestamp: Number(tick.timestamp) });
        if (ticks.length === 3) controller.abort();
      }
    } catch (e) {
      if (!controller.signal.aborted) throw e;
    }
  })();
  await reading;
  const after = Math.ceil(Date.now() / 1000);
  const seen = ticks.length;

  assert.equal(seen, 3);
  assert.ok(ticks[0].at >= 900, `first tick after ${ticks[0].at} ms`);
  for (let i = 1; i < ticks.length; i++) {
    const gap = ticks[i].at - ticks[i - 1].at;
    assert.ok(gap > 700, `gap ${gap} ms`);
    // Whole seconds of the server's clock, at least one apart (more when the server's thread
    // was held up and skipped the ticks it missed).
    const step = ticks[i].timestamp - ticks[i - 1].timestamp;
    assert.ok(step >= 1, `timestamp step ${step}`);
  }
  for (const t of ticks) assert.ok(t.timestamp >= wallStart && t.timestamp <= after, "timestamps are the wall clock");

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
        got.push(performance.now());
        if (got.length === n) controller.abort();
      }
    } catch (e) {
      if (!controller.signal.aborted) throw e;
    }
    return got;
  };
  const [a, b] = await Promise.all([take(2), take(2)]);
  assert.equal(a.length, 2);
  assert.equal(b.length, 2);
  // Side by side: each got its first tick before the other's second. One after the other,
  // the second subscription's first tick would come after the first's last.
  assert.ok(a[0] < b[1] && b[0] < a[1], `ticks at ${a} and ${b}`);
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
