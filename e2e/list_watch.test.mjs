// The list of images with their states and the progress stream every caller gets, through the
// real gRPC-Web client: a reloading client sees each image as the events left it, the run's
// id changes with a restart, and two watchers beside the one-slot stream all get every event.
import assert from "node:assert/strict";
import { stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { startServer } from "./lib/server.mjs";
import { sharedServer } from "./lib/shared_server.mjs";
import { client, endedAll, imageFolder, include, openProgress, openWatch } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

const START = 0;
const SUCCESS = 1;
const FAILED = 2;
const { IMPORTED, COMPRESSED, FAILED: LIST_FAILED } = { IMPORTED: 0, COMPRESSED: 3, FAILED: 4 };

const shared = sharedServer();

const plain = (events) => events.map((e) => [e.id, e.status, e.compressedSize, e.error]);

async function folderWithOneFailure() {
  const dir = await imageFolder({
    "a.png": "png/photo-no-ancillary.png",
    "b.gif": "gif/static-photo-dithered.gif",
  });
  await writeFile(join(dir, "c-broken.jpg"), "not an image");
  return dir;
}

test("List gives every image in id order with the state its last event announced", async () => {
  const dir = await folderWithOneFailure();
  const c = client(shared.server, shared.schema);
  const { final } = await include(c, [dir]);
  const ids = final.images.map((i) => i.id);

  const before = await c.list({});
  assert.match(before.instanceId, /^[0-9a-f-]{36}$/);
  const mine = (list) => list.images.filter((l) => ids.includes(l.image.id));
  assert.deepEqual(
    mine(before).map((l) => [l.image.id, l.image.path, l.state, l.error, l.compressedPath]),
    final.images.map((i) => [i.id, i.path, IMPORTED, "", ""]),
  );
  const allIds = before.images.map((l) => l.image.id);
  assert.deepEqual(allIds, [...allIds].sort((x, y) => (x < y ? -1 : 1)));

  const watch = await openWatch(c);
  try {
    await c.compress({ ids });
    const end = Date.now() + scaled(60000);
    while (!endedAll(ids)(watch.events) && Date.now() < end) await sleep(20);
    const listed = mine(await c.list({}));
    let succeeded = 0;
    for (const l of listed) {
      const last = watch.events.filter((e) => e.id === l.image.id).at(-1);
      if (last.status === SUCCESS) {
        succeeded++;
        assert.equal(l.state, COMPRESSED, l.image.path);
        assert.equal(l.compressedPath, l.image.path);
        assert.equal(l.replaced, true);
        assert.equal(l.image.compressedSize, BigInt((await stat(l.image.path)).size));
        assert.equal(l.image.compressedSize, last.compressedSize);
      } else {
        assert.equal(l.state, LIST_FAILED, l.image.path);
        assert.equal(l.error, last.error);
        assert.equal(l.compressedPath, "");
      }
    }
    assert.ok(succeeded >= 1, "the PNG photo compresses");
    assert.equal(listed.find((l) => l.image.path.endsWith("c-broken.jpg")).state, LIST_FAILED);

    // A restore puts each image back to imported, the failed one included.
    await c.restore({ ids });
    assert.deepEqual(
      mine(await c.list({})).map((l) => [l.state, l.compressedPath, l.replaced]),
      ids.map(() => [IMPORTED, "", false]),
    );
  } finally {
    await watch.close();
  }

  const again = await c.list({});
  assert.equal(again.instanceId, before.instanceId);
  const other = await startServer();
  try {
    const fresh = await client(other, shared.schema).list({});
    assert.notEqual(fresh.instanceId, before.instanceId);
    assert.equal(fresh.images.length, 0);
  } finally {
    await other.stop();
  }
});

test("two watchers and the one-slot stream each get every event; the slot still goes to its last caller", async () => {
  const dir = await folderWithOneFailure();
  const c = client(shared.server, shared.schema);
  const { final } = await include(c, [dir]);
  const ids = final.images.map((i) => i.id);
  const first = await openWatch(c);
  const second = await openWatch(c);
  const slot = await openProgress(c);
  try {
    await c.compress({ ids });
    await slot.waitFor(endedAll(ids));
    const end = Date.now() + scaled(10000);
    while ((first.events.length < slot.events.length || second.events.length < slot.events.length) && Date.now() < end) {
      await sleep(20);
    }
    const statuses = slot.events.map((e) => e.status);
    assert.equal(statuses.filter((s) => s === START).length, ids.length);
    assert.equal(statuses.filter((s) => s === SUCCESS || s === FAILED).length, ids.length);
    assert.deepEqual(plain(first.events), plain(slot.events));
    assert.deepEqual(plain(second.events), plain(slot.events));

    // A newer CompressProgress caller takes the slot; the watchers are not affected.
    const newer = await openProgress(c);
    try {
      const seen = slot.events.length;
      await c.restore({ ids });
      await c.compress({ ids: [ids[0]] });
      await newer.waitFor(endedAll([ids[0]]));
      await sleep(200);
      assert.equal(slot.events.length, seen, "the replaced call gets nothing more");
      assert.deepEqual(plain(first.events.slice(seen)), plain(newer.events));
      assert.deepEqual(plain(second.events.slice(seen)), plain(newer.events));
    } finally {
      await newer.close();
    }
  } finally {
    await Promise.all([first.close(), second.close(), slot.close()]);
  }
});
