// The task calls through a real gRPC-Web client and the real tools: the road of one typical
// compression (progress stream, import, compress, previews, restore, remove), importing again,
// compressing everything, unknown ids, synchronous compression, file names that are not UTF-8,
// and a server without a cache folder.
import assert from "node:assert/strict";
import { readFile, readdir, stat, writeFile, mkdir, copyFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { Code, ConnectError } from "@connectrpc/connect";

import { call, frame, parseFrames } from "./lib/grpc_web.mjs";
import { tempFolder } from "./lib/files.mjs";
import { corpusDir, startServer } from "./lib/server.mjs";
import { sharedServer } from "./lib/shared_server.mjs";
import { client, endedAll, imageFolder, include, openProgress, previewUrl } from "./lib/tasks.mjs";

const START = 0;
const SUCCESS = 1;
const FAILED = 2;

const shared = sharedServer();

// Per id: exactly one START first, then exactly one SUCCESS or FAILED.
function checkEvents(events, id) {
  const mine = events.filter((e) => e.id === BigInt(id));
  assert.equal(mine.length, 2, `events of ${id}: ${mine.map((e) => e.status)}`);
  assert.equal(mine[0].status, START);
  assert.ok(mine[1].status === SUCCESS || mine[1].status === FAILED);
  if (mine[1].status === FAILED) assert.ok(mine[1].error.length > 0);
  return mine[1];
}

test("the road of one compression: import, compress, follow, preview, restore, remove", async () => {
  const dir = await imageFolder({
    "b/photo.png": "png/photo-no-ancillary.png",
    "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
    "c.gif": "gif/static-photo-dithered.gif",
  });
  await writeFile(join(dir, "notes.txt"), "not an image");
  const c = client(shared.server, shared.schema);
  const progress = await openProgress(c);
  try {
    const { messages, final } = await include(c, [dir]);
    for (const { msg } of messages.slice(0, -1)) {
      assert.equal(msg.done, false);
      assert.equal(msg.images.length, 0);
    }
    assert.equal(final.done, true);
    assert.equal(final.included, 3n);
    assert.equal(final.sampleName, "c.gif");
    const paths = final.images.map((i) => i.path);
    assert.deepEqual(paths, [join(dir, "a.jpg"), join(dir, "b/photo.png"), join(dir, "c.gif")]);
    for (let i = 0; i < 3; i++) {
      const img = final.images[i];
      if (i > 0) assert.equal(img.id, final.images[i - 1].id + 1n);
      assert.equal(img.originalSize, BigInt((await stat(img.path)).size));
      assert.equal(img.compressedSize, 0n);
    }
    const ids = final.images.map((i) => i.id);
    const originals = await Promise.all(paths.map((p) => readFile(p)));

    assert.equal((await c.compress({ ids })).success, true);
    await progress.waitFor(endedAll(ids));
    let succeeded = 0;
    for (let i = 0; i < 3; i++) {
      const end = checkEvents(progress.events, ids[i]);
      if (end.status !== SUCCESS) continue;
      succeeded++;
      const size = (await stat(paths[i])).size;
      assert.equal(end.compressedSize, BigInt(size));
      assert.ok(size < originals[i].length, `${paths[i]} ${size} >= ${originals[i].length}`);
      const compressed = await fetch(previewUrl(shared.server, ids[i], "compressed"));
      assert.equal(compressed.status, 200);
      assert.deepEqual(Buffer.from(await compressed.arrayBuffer()), await readFile(paths[i]));
      // The original preview is the backup, byte for byte.
      const original = await fetch(previewUrl(shared.server, ids[i], "original"));
      assert.deepEqual(Buffer.from(await original.arrayBuffer()), originals[i]);
    }
    assert.ok(succeeded >= 2, `${succeeded} of 3 compressions succeeded`);
    for (const id of ids) {
      const thumb = await fetch(previewUrl(shared.server, id, "thumbnail"));
      assert.equal(thumb.status, 200);
      assert.equal(thumb.headers.get("content-type"), "image/png");
      const bytes = Buffer.from(await thumb.arrayBuffer());
      assert.equal(bytes.subarray(1, 4).toString(), "PNG");
    }

    assert.equal((await c.restore({ ids })).success, true);
    for (let i = 0; i < 3; i++) assert.deepEqual(await readFile(paths[i]), originals[i]);
    for (const id of ids) {
      assert.equal((await fetch(previewUrl(shared.server, id, "compressed"))).status, 404);
    }
    await shared.server.waitForOutput(/image not compressed/);

    assert.equal((await c.remove({ ids: [ids[0], 987654321n] })).success, true);
    assert.equal((await fetch(previewUrl(shared.server, ids[0], "original"))).status, 404);
    assert.equal((await fetch(previewUrl(shared.server, ids[1], "original"))).status, 200);
    assert.match(shared.server.stdout(), /Compress ids: \d+ ids: \d+ ids: \d+ options \{ \}/);
    assert.match(shared.server.stdout(), new RegExp(`Remove ids: ${ids[0]} ids: 987654321`));
    assert.match(shared.server.stdout(), /Restore ids: /);
  } finally {
    await progress.close();
  }
});

test("a slow import reports progress, at most every 50 ms; importing again adds nothing", async () => {
  // Thousands of small files in nested folders, named 25 times in one request: a walk that
  // lasts long enough to watch on any machine, while each file is still imported once.
  const dir = await imageFolder({});
  const png = await readFile(join(corpusDir, "png/basn0g01-gray1.png"));
  const names = [];
  for (let f = 0; f < 20; f++) {
    await mkdir(join(dir, `f${String(f).padStart(2, "0")}`));
    for (let i = 0; i < 200; i++) {
      const name = `img${String(i).padStart(3, "0")}.png`;
      await writeFile(join(dir, `f${String(f).padStart(2, "0")}`, name), png);
      names.push(name);
    }
  }
  const c = client(shared.server, shared.schema);
  const walked = Array(25).fill(dir);
  const first = await include(c, walked);
  assert.equal(first.final.included, 4000n);
  assert.equal(first.final.images.length, 4000);
  const sorted = [...first.final.images.map((i) => i.path)].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(first.final.images.map((i) => i.path), sorted);

  const second = await include(c, walked);
  const progressMsgs = second.messages.slice(0, -1);
  assert.equal(second.final.done, true);
  assert.equal(second.final.included, 0n);
  assert.equal(second.final.images.length, 0);
  assert.equal(second.final.sampleName, "img199.png");
  for (const walk of [first, second]) {
    const prog = walk.messages.slice(0, -1);
    let last = 0n;
    for (const { msg } of prog) {
      assert.equal(msg.done, false);
      assert.ok(msg.included >= last && msg.included <= 4000n * BigInt(walked.length));
      last = msg.included;
    }
    // A message every 50 ms at most: the walk, which took no longer than the call, has no room
    // for more (arrival gaps are not checked: a busy machine delivers messages in bunches).
    const took = walk.messages.at(-1).at;
    assert.ok(prog.length <= Math.floor(took / 40) + 2, `${prog.length} progress messages in ${took} ms`);
  }
  // Progress of the second walk counts files that were imported before.
  assert.ok(progressMsgs.length === 0 || progressMsgs.at(-1).msg.included > 0n);
  const total = first.messages.length + second.messages.length - 2;
  assert.ok(total >= 1, "no progress message during either walk of 4000 files");

  // Everything at once with no ids and no options, then an unknown id beside a known one.
  const ids = first.final.images.slice(0, 3).map((i) => i.id);
  await c.remove({ ids: first.final.images.slice(3).map((i) => i.id) });
  const progress = await openProgress(c);
  try {
    const held = (await include(c, [])).final; // an empty import: just the final message
    assert.equal(held.done, true);
    assert.equal(held.included, 0n);
    assert.equal((await c.compress({})).success, true);
    await progress.waitFor(endedAll(ids));
    for (const id of ids) checkEvents(progress.events, id);
    assert.match(shared.server.stdout(), /Compress options \{ \}/);
    const before = progress.events.length;
    assert.equal((await c.compress({ ids: [ids[0], 123456789n] })).success, true);
    await progress.waitFor((events) => events.length >= before + 2);
    assert.ok(progress.events.slice(before).every((e) => e.id === ids[0]));
  } finally {
    await progress.close();
  }
});

test("CompressSync: a BMP fails with status 2, a GIF goes into the output folder", async () => {
  const dir = await imageFolder({ "anim.gif": "gif/animated-loop.gif" });
  const bmp = Buffer.alloc(70);
  bmp.write("BM", 0);
  await writeFile(join(dir, "pic.bmp"), bmp);
  const c = client(shared.server, shared.schema);

  for (const options of [undefined, { outputDir: join(dir, "out") }]) {
    await assert.rejects(c.compressSync({ path: join(dir, "pic.bmp"), options }), (e) => {
      assert.ok(e instanceof ConnectError);
      assert.equal(e.code, Code.Unknown);
      assert.equal(e.rawMessage, "FORMAT_NOT_SUPPORTED");
      return true;
    });
  }
  // On the wire: no message, the status in the headers of an empty answer.
  const { toBinary, create } = await import("@bufbuild/protobuf");
  const req = toBinary(shared.schema.CompressSyncRequestSchema,
    create(shared.schema.CompressSyncRequestSchema, { path: join(dir, "pic.bmp") }));
  const raw = await call(shared.server, "/Service/CompressSync",
    { contentType: "application/grpc-web+proto", body: frame(req) });
  assert.equal(raw.headers["grpc-status"], "2");
  assert.equal(raw.headers["grpc-message"], "FORMAT_NOT_SUPPORTED");
  assert.equal(parseFrames(raw.body).messages.length, 0);

  const outDir = join(dir, "out");
  await mkdir(outDir);
  const res = await c.compressSync({ path: join(dir, "anim.gif"), options: { outputDir: outDir } });
  assert.equal(res.status, 0);
  assert.equal(res.compressedPath, join(outDir, "anim.gif"));
  assert.equal(res.type, "gif");
  assert.equal(res.error, "");
  assert.equal(res.compressedSize, BigInt((await stat(join(outDir, "anim.gif"))).size));
  assert.deepEqual(await readFile(join(dir, "anim.gif")), await readFile(join(corpusDir, "gif/animated-loop.gif")));
});

test("a file name that is not UTF-8 is repaired in messages and compressed at its real path", async () => {
  const dir = await imageFolder({});
  const rawName = Buffer.concat([Buffer.from(dir + "/caf"), Buffer.from([0xe9]), Buffer.from(".png")]);
  await copyFile(join(corpusDir, "png/photo-no-ancillary.png"), rawName);
  const original = await readFile(rawName);
  const c = client(shared.server, shared.schema);
  const progress = await openProgress(c);
  try {
    const { final } = await include(c, [dir]);
    assert.equal(final.images.length, 1);
    assert.equal(final.images[0].path, join(dir, "caf?.png"));
    assert.equal(final.sampleName, "caf?.png");
    const id = final.images[0].id;
    await c.compress({ ids: [id] });
    await progress.waitFor(endedAll([id]));
    const end = checkEvents(progress.events, id);
    assert.equal(end.status, SUCCESS, end.error);
    assert.equal(end.compressedSize, BigInt((await stat(rawName)).size));
    const preview = await fetch(previewUrl(shared.server, id, "original"));
    assert.deepEqual(Buffer.from(await preview.arrayBuffer()), original);
    await c.restore({ ids: [id] });
    assert.deepEqual(await readFile(rawName), original);
  } finally {
    await progress.close();
  }
});

// Without -cacheDir the cache folder is empty: backups (with the records that tell our output
// from the user's) go to "backup" and "record" in the working folder, as the flag's default
// says, and only for a compression in place. Locks need a folder that processes share and
// are skipped, so an export writes nothing there at all.
test("a server without -cacheDir writes into its working folder only the backups it needs", async (t) => {
  const cwd = await tempFolder("cwd");
  const bare = await startServer({ args: ["-cacheDir", ""], cwd });
  t.after(() => bare.stop());
  await bare.waitForOutput(/CacheDir: *\n/);
  const c = client(bare, shared.schema);
  const progress = await openProgress(c);
  const files = {
    "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
    "b.png": "png/photo-no-ancillary.png",
  };

  const exported = await imageFolder(files);
  const out = await tempFolder("out");
  const exportIds = (await include(c, [exported])).final.images.map((i) => i.id);
  await c.compress({ ids: exportIds, options: { outputDir: out } });
  await progress.waitFor(endedAll(exportIds));
  assert.ok((await readdir(out)).length > 0);
  assert.deepEqual(await readdir(cwd), []);

  const inPlace = await imageFolder(files);
  const ids = (await include(c, [inPlace])).final.images.map((i) => i.id);
  await c.compress({ ids });
  await progress.waitFor(endedAll(ids));
  await progress.close();
  const replaced = progress.events.filter((e) => ids.includes(e.id) && e.status === SUCCESS);
  assert.ok(replaced.length > 0);
  assert.deepEqual((await readdir(cwd)).sort(), ["backup", "record"]);
  await c.restore({ ids });
  for (const [name, source] of Object.entries(files)) {
    assert.deepEqual(await readFile(join(inPlace, name)), await readFile(join(corpusDir, source)));
  }
  // Restored: the backups and records are gone again.
  for (const folder of await readdir(cwd)) assert.deepEqual(await readdir(join(cwd, folder)), []);
});
