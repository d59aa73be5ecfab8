// The Score call and the difference route against the real server and a real gRPC-Web client:
// the same score as `core compare`, an error per id that has none (not compressed, unknown,
// files gone, too large, too small), scores kept until a restore, and the difference map
// written once into the cache, served as a file (conditional and range requests) and removed
// by a restore.
import assert from "node:assert/strict";
import { readdir, rm, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, test } from "node:test";

import { tempFolder } from "./lib/files.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { runToExit, startServer } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";

const READINGS = [
  [90, "visually lossless"],
  [85, "excellent"],
  [80, "very high"],
  [70, "high"],
  [50, "medium"],
  [30, "low"],
  [-Infinity, "very low"],
];
const readingOf = (score) => READINGS.find(([floor]) => score >= floor)[1];

let schema;
before(async () => {
  schema = await loadSchema();
});

// A grey PNG of `w` x `h` with a gradient, stored without compression so any tool makes it
// smaller.
function storedPng(w, h) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(Buffer.concat([Buffer.from(type), body])));
    return Buffer.concat([len, Buffer.from(type), body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  const rows = Buffer.alloc((w + 1) * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rows[y * (w + 1) + 1 + x] = (x * 7 + y) & 0xff;
  return Buffer.concat([
    Buffer.from("\x89PNG\r\n\x1a\n", "latin1"),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Starts a server, imports `files` and exports every image into a folder of its own;
// returns the client, the images by file name and the output folder.
async function compressedSet(t, files, { args = [], extra = {} } = {}) {
  const server = await startServer({ args });
  t.after(() => server.stop());
  const dir = await imageFolder(files);
  for (const [name, bytes] of Object.entries(extra)) await writeFile(join(dir, name), bytes);
  const c = client(server, schema);
  const { final } = await include(c, [dir]);
  const images = Object.fromEntries(final.images.map((i) => [i.path.slice(dir.length + 1), i]));
  const out = await tempFolder("scored-out");
  const progress = await openProgress(c);
  const ids = Object.values(images).map((i) => i.id);
  await c.compress({ ids, options: { outputDir: out } });
  await progress.waitFor(endedAll(ids), 120000);
  await progress.close();
  const listed = await c.list({});
  const output = Object.fromEntries(listed.images.map((l) => [l.image.path.slice(dir.length + 1), l.compressedPath]));
  return { server, c, images, output, dir };
}

test("Score: the score core compare gives, an error for each id without one, kept until a restore", async (t) => {
  const { c, images, output } = await compressedSet(
    t,
    { "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg", "b.png": "png/photo-no-ancillary.png" },
    { extra: { "thin.png": storedPng(4, 3000), "gone.png": storedPng(300, 200) } },
  );
  for (const name of ["a.jpg", "b.png", "thin.png", "gone.png"]) assert.ok(output[name], name);
  await rm(output["gone.png"]);

  const a = images["a.jpg"].id;
  const asked = [a, images["thin.png"].id, 987654321n, images["gone.png"].id, images["b.png"].id];
  const first = await c.score({ ids: asked });
  assert.deepEqual(
    first.scores.map((s) => s.id),
    asked,
  );
  const [sa, thin, unknown, gone, sb] = first.scores;
  assert.equal(thin.error, "too small to score");
  assert.equal(unknown.error, "image not found");
  assert.equal(gone.error, "files gone");
  for (const [name, s] of [
    ["a.jpg", sa],
    ["b.png", sb],
  ]) {
    assert.equal(s.error, "", name);
    assert.ok(s.score > 0 && s.score < 100, `${name}: ${s.score}`);
    assert.equal(s.reading, readingOf(s.score), name);
    assert.equal(s.scaled, false);
    assert.equal(s.firstFrameOnly, false);
    const cli = await runToExit({ args: ["compare", images[name].path, output[name], "-json"], timeoutMs: 60000 });
    assert.equal(cli.code, 0, cli.stderr);
    assert.equal(JSON.parse(cli.stdout).score, Number(s.score.toFixed(2)), name);
  }

  // Kept: the same answer again, even with the output gone; a restore forgets it.
  await rm(output["b.png"]);
  const again = await c.score({ ids: [images["b.png"].id] });
  assert.deepEqual(again.scores[0], sb);
  await c.restore({ ids: [a] });
  const restored = await c.score({ ids: [a] });
  assert.equal(restored.scores[0].error, "not compressed");
});

test("Score: a pair above the server's scoring limit is too large to score", async (t) => {
  // 3264 x 2448: 8 megapixels.
  const { server, c, images } = await compressedSet(t, { "a.jpg": "jpeg/large-jolla-3264x2448-xmp.jpg" }, {
    args: ["-scoreLimit", "1"],
  });
  const answer = await c.score({ ids: [images["a.jpg"].id] });
  assert.equal(answer.scores[0].error, "too large to score");
  // Nor is its map made: 404 with the reason in the request log.
  const id = images["a.jpg"].id;
  assert.equal((await fetch(`${server.baseUrl}/image/${id}/difference`)).status, 404);
  await server.waitForOutput(new RegExp(`/image/${id}/difference.*too large to score`));
});

test("GET /image/:id/difference: a PNG of the result's size, kept in the cache, gone after a restore", async (t) => {
  const { server, c, images } = await compressedSet(t, { "b.png": "png/photo-no-ancillary.png" });
  const b = images["b.png"].id;
  const get = (path, headers = {}) => fetch(`${server.baseUrl}${path}`, { headers });

  const res = await get(`/image/${b}/difference`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("content-type"), "image/png");
  const png = Buffer.from(await res.arrayBuffer());
  const compressed = Buffer.from(await (await get(`/image/${b}/compressed`)).arrayBuffer());
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [compressed.readUInt32BE(16), compressed.readUInt32BE(20)]);

  // One private file in the cache's difference folder, served as a file.
  const folder = join(server.cacheDir, "difference");
  const kept = await readdir(folder);
  assert.equal(kept.length, 1);
  assert.equal((await stat(join(folder, kept[0]))).mode & 0o777, 0o600);
  assert.equal((await stat(folder)).mode & 0o777, 0o700);
  const etag = res.headers.get("etag");
  assert.ok(etag);
  assert.equal((await get(`/image/${b}/difference`, { "If-None-Match": etag })).status, 304);
  const part = await get(`/image/${b}/difference`, { Range: "bytes=0-7" });
  assert.equal(part.status, 206);
  assert.deepEqual(Buffer.from(await part.arrayBuffer()), png.subarray(0, 8));

  // The score came with the map.
  const scored = await c.score({ ids: [b] });
  assert.ok(scored.scores[0].score > 0 && scored.scores[0].score < 100);

  await c.restore({ ids: [b] });
  assert.deepEqual(await readdir(folder), []);
  const after = await get(`/image/${b}/difference`);
  assert.equal(after.status, 404);
  await server.waitForOutput(new RegExp(`/image/${b}/difference.*image not compressed`));
});

test("Score: a client that hangs up drops its queued work unless another call waits for it", async (t) => {
  const { server, c, images } = await compressedSet(t, {
    "big.jpg": "jpeg/large-jolla-3264x2448-xmp.jpg",
    "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
    "b.png": "png/photo-no-ancillary.png",
  });
  const [big, a, b] = ["big.jpg", "a.jpg", "b.png"].map((n) => images[n].id);
  // The large photo keeps the scoring thread busy while the next calls queue behind it.
  const busy = c.score({ ids: [big] });
  await new Promise((r) => setTimeout(r, 300));
  const leaving = new AbortController();
  const left = c.score({ ids: [a, b] }, { signal: leaving.signal }).catch((e) => e);
  const staying = c.score({ ids: [b] });
  await new Promise((r) => setTimeout(r, 300));
  leaving.abort();
  assert.ok((await left) instanceof Error);
  const [bigScore, stayed] = await Promise.all([busy, staying]);
  assert.equal(bigScore.scores[0].error, "");
  assert.equal(stayed.scores[0].error, "");
  // a was asked for by the call that left alone: dropped before it started. b was not.
  await server.waitForOutput(new RegExp(`\\[score\\] ${a}: dropped, nobody waits for it`));
  assert.doesNotMatch(server.stdout(), new RegExp(`\\[score\\] ${a} `));
  assert.match(server.stdout(), new RegExp(`\\[score\\] ${b} .*b\\.png: \\d+\\.\\d\\d`));
  // Asked again, it is scored.
  const again = await c.score({ ids: [a] });
  assert.equal(again.scores[0].error, "");
});
