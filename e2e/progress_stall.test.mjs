// A progress stream whose client stops reading must cost only itself: a raw socket opens the
// stream and never reads while many compressions report (each failure carries a long path
// in its error, so the socket's buffers fill fast); compressions keep running, a new
// CompressProgress caller gets events at once, and a watcher that reads gets every event.
import assert from "node:assert/strict";
import { mkdir, unlink, writeFile } from "node:fs/promises";
import net from "node:net";
import { join } from "node:path";
import { afterEach, before, beforeEach, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { tempFolder } from "./lib/files.mjs";
import { frame } from "./lib/grpc_web.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { startServer } from "./lib/server.mjs";
import { client, endedAll, include, openProgress, openWatch } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

const IMAGES = 50;
const ROUNDS = 40; // 2000 failures with errors of about 4 KB: twice what the socket buffers held here

// Each test has a server of its own: its log grows by megabytes, and is searched while it grows.
let server;
let schema;
let root;
before(async () => {
  schema = await loadSchema();
  root = await tempFolder("stall");
});
beforeEach(async () => {
  server = await startServer();
  failed = 0;
  scanned = 0;
});
afterEach(() => server?.stop());

// Images that fail at once with an error naming their path of nearly 4 KB: imported, then
// deleted.
async function failingImages(c, name) {
  let dir = join(root, name);
  while (dir.length < 3700) dir = join(dir, "d".repeat(200));
  await mkdir(dir, { recursive: true });
  const paths = [];
  for (let i = 0; i < IMAGES; i++) paths.push(join(dir, `x${i}.jpg`));
  await Promise.all(paths.map((p) => writeFile(p, "x")));
  const { final } = await include(c, [dir]);
  await Promise.all(paths.map((p) => unlink(p)));
  return final.images.map((i) => i.id);
}

// Opens `method` on a raw socket that never reads what the server writes.
function stalledStream(method) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, "127.0.0.1", () => {
      socket.pause();
      const body = frame(new Uint8Array(0));
      socket.write(
        `POST /Service/${method} HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
          `Content-Type: application/grpc-web+proto\r\nContent-Length: ${body.length}\r\n\r\n`,
      );
      socket.write(body, () => resolve(socket));
    });
    socket.on("error", () => {}); // the server may close it: that is the point
    socket.on("connect", () => socket.off("error", reject));
  });
}

// Compressions that have failed so far, counted from the server's log; the log grows by
// megabytes here, so only the part not yet read is searched.
let failed = 0;
let scanned = 0;
function failures() {
  const out = server.stdout();
  for (let at = out.indexOf("[task] compress !!!", scanned); at >= 0; at = out.indexOf("[task] compress !!!", scanned)) {
    failed++;
    scanned = at + 1;
  }
  return failed;
}

// Compresses `ids` ROUNDS times, each round after the last has ended, as seen in the server's
// log; throws when compressions stop.
async function flood(c, ids) {
  let want = failures();
  for (let round = 0; round < ROUNDS; round++) {
    await c.compress({ ids });
    want += ids.length;
    const end = Date.now() + scaled(20000);
    while (failures() < want) {
      if (Date.now() > end) throw new Error(`compressions stalled in round ${round}: ${failures()} of ${want}`);
      await sleep(100);
    }
  }
}

test("a CompressProgress client that never reads holds up no compression, and a new caller gets events at once", async () => {
  const c = client(server, schema);
  const ids = await failingImages(c, "slot");
  const stalled = await stalledStream("CompressProgress");
  try {
    await sleep(300);
    await flood(c, ids);
    const progress = await openProgress(c);
    try {
      await c.compress({ ids: [ids[0]] });
      await progress.waitFor(endedAll([ids[0]]), 10000);
      assert.match(progress.events.at(-1).error, /x0\.jpg/);
    } finally {
      await progress.close();
    }
  } finally {
    stalled.destroy();
  }
});

test("a WatchProgress client that never reads is dropped alone: a reading watcher gets every event", async () => {
  const c = client(server, schema);
  const ids = await failingImages(c, "watch");
  const watch = await openWatch(c);
  const { events } = watch;
  const stalled = await stalledStream("WatchProgress");
  try {
    await sleep(300);
    await flood(c, ids);
    const total = ids.length * ROUNDS;
    const end = Date.now() + scaled(20000);
    while (events.length < 2 * total && Date.now() < end) await sleep(20);
    assert.equal(events.filter((e) => e.status === 0).length, total);
    assert.equal(events.filter((e) => e.status === 2).length, total);
  } finally {
    await watch.close();
    stalled.destroy();
  }
});
