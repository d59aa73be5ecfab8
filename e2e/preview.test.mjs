// The preview route against the real server: bad and unknown ids, exact type names, the
// compressed output before and after compression and as WebP, the placeholder for a picture
// too large for a thumbnail, conditional and range requests; and the task calls once in the
// text mode of the wire, through raw requests.
import assert from "node:assert/strict";
import { readFile, stat, writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { after, before, test } from "node:test";

import { create, fromBinary, toBinary } from "@bufbuild/protobuf";

import { call, decodeText, parseFrames, textBody } from "./lib/grpc_web.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { corpusDir, startServer } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";

const placeholderPath = resolve(dirname(fileURLToPath(import.meta.url)), "..", "src", "host", "assets", "no-thumbnail.png");

let server;
let schema;
let dir;
let images; // by file name
before(async () => {
  schema = await loadSchema();
  server = await startServer();
  dir = await imageFolder({
    "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
    "b.png": "png/photo-no-ancillary.png",
  });
  await writeFile(join(dir, "huge.png"), hugePng(40000, 40000));
  const { final } = await include(client(server, schema), [dir]);
  images = Object.fromEntries(final.images.map((i) => [i.path.slice(dir.length + 1), i]));
});
after(() => server?.stop());

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(body.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), body])));
  return Buffer.concat([len, Buffer.from(type), body, crc]);
}
// A valid PNG header claiming `w` x `h` grey pixels, far over any decoding limit, with a
// token of image data.
function hugePng(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  return Buffer.concat([
    Buffer.from("\x89PNG\r\n\x1a\n", "latin1"),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.alloc(w + 1))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const get = (path, headers = {}) => fetch(`${server.baseUrl}${path}`, { headers });

test("missing things are 404 with an empty body and the reason in the request log", async () => {
  const id = images["a.jpg"].id;
  const cases = [
    { path: "/image/abc/original", reason: "image not found" },
    { path: "/image/18446744073709551616/original", reason: "image not found" },
    { path: "/image/987654321/original", reason: "image not found" },
    { path: `/image/${id}/Original`, reason: "unknown image type" },
    { path: `/image/${id}/compressed`, reason: "image not compressed" },
  ];
  for (const c of cases) {
    const res = await get(c.path);
    assert.equal(res.status, 404, c.path);
    assert.equal((await res.arrayBuffer()).byteLength, 0, c.path);
    const escaped = c.path.replace(/[/]/g, "\\/");
    await server.waitForOutput(new RegExp(`${escaped}.*${c.reason}`));
  }
  // A bad id writes no "image:" line.
  assert.doesNotMatch(server.stdout(), /image: original abc/);
  assert.match(server.stdout(), new RegExp(`image: Original ${id}`));
});

test("original with leading zeros, 304 on If-Modified-Since, 206 on Range", async () => {
  const img = images["a.jpg"];
  const bytes = await readFile(img.path);
  const res = await get(`/image/00${img.id}/original`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("content-type"), "image/jpeg");
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), bytes);
  const modified = res.headers.get("last-modified");
  // The later of the modification and status-change times: a rename into place moves it.
  const st = await stat(img.path);
  assert.equal(new Date(modified).getTime(), Math.floor(Math.max(st.mtimeMs, st.ctimeMs) / 1000) * 1000);

  const again = await get(`/image/${img.id}/original`, { "If-Modified-Since": modified });
  assert.equal(again.status, 304);
  const earlier = new Date(new Date(modified).getTime() - 1000).toUTCString();
  assert.equal((await get(`/image/${img.id}/original`, { "If-Modified-Since": earlier })).status, 200);

  const part = await get(`/image/${img.id}/original`, { Range: "bytes=2-11" });
  assert.equal(part.status, 206);
  assert.equal(part.headers.get("content-range"), `bytes 2-11/${bytes.length}`);
  assert.deepEqual(Buffer.from(await part.arrayBuffer()), bytes.subarray(2, 12));
  const beyond = await get(`/image/${img.id}/original`, { Range: `bytes=${bytes.length}-` });
  assert.equal(beyond.status, 416);
});

test("a thumbnail that cannot be made is the placeholder, the same bytes to concurrent requests", async () => {
  const want = await readFile(placeholderPath);
  const id = images["huge.png"].id;
  const answers = await Promise.all([0, 1, 2].map(() => get(`/image/${id}/thumbnail`)));
  for (const res of answers) {
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-type"), "image/png");
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), want);
  }
  await server.waitForOutput(new RegExp(`WARN.*thumbnail ${join(dir, "huge.png")} `));
});

test("a WebP output is served as image/webp; after a restore it is gone", async () => {
  const c = client(server, schema);
  const progress = await openProgress(c);
  const img = images["b.png"];
  try {
    await c.compress({ ids: [img.id], options: { format: "webp_lossy" } });
    await progress.waitFor(endedAll([img.id]));
    const end = progress.events.find((e) => e.id === img.id && e.status !== 0);
    assert.equal(end.status, 1, end.error);
    const res = await get(`/image/${img.id}/compressed`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-type"), "image/webp");
    const body = Buffer.from(await res.arrayBuffer());
    assert.equal(body.subarray(0, 4).toString(), "RIFF");
    assert.deepEqual(body, await readFile(img.path + ".webp"));
    await c.restore({ ids: [img.id] });
    assert.equal((await get(`/image/${img.id}/compressed`)).status, 404);
  } finally {
    await progress.close();
  }
});

// One call in text mode: base64 request, base64 answer with the same content type.
async function textCall(method, reqSchema, init, respSchema) {
  const body = textBody(toBinary(reqSchema, create(reqSchema, init)));
  const res = await call(server, `/Service/${method}`, { contentType: "application/grpc-web-text", body });
  assert.equal(res.status, 200);
  assert.equal(res.headers["content-type"], "application/grpc-web-text");
  const { messages, trailer } = parseFrames(decodeText(res.body.toString("latin1")));
  return { messages: messages.map((m) => fromBinary(respSchema, m)), status: trailer?.["grpc-status"] ?? res.headers["grpc-status"], res };
}

test("the task calls in text mode", async () => {
  const more = await imageFolder({ "t/g.gif": "gif/static-photo-dithered.gif" });
  const inc = await textCall("Include", schema.IncludeRequestSchema, { paths: [join(more, "t")] },
    schema.IncludeProgressResponseSchema);
  assert.equal(inc.status, "0");
  const final = inc.messages.at(-1);
  assert.equal(final.done, true);
  assert.equal(final.images.length, 1);
  assert.equal(final.images[0].path, join(more, "t/g.gif"));
  const id = final.images[0].id;

  const progress = await openProgress(client(server, schema));
  try {
    for (const [method, reqSchema, init] of [
      ["Compress", schema.CompressRequestSchema, { ids: [id] }],
      ["Restore", schema.IdsRequestSchema, { ids: [id] }],
      ["Remove", schema.IdsRequestSchema, { ids: [id] }],
    ]) {
      const r = await textCall(method, reqSchema, init, schema.SuccessResponseSchema);
      assert.equal(r.status, "0", method);
      assert.equal(r.messages.length, 1, method);
      assert.equal(r.messages[0].success, true, method);
      if (method === "Compress") await progress.waitFor(endedAll([id]));
    }
  } finally {
    await progress.close();
  }
  // Restored: the original bytes are back.
  assert.deepEqual(await readFile(join(more, "t/g.gif")), await readFile(join(corpusDir, "gif/static-photo-dithered.gif")));
  assert.equal((await get(`/image/${id}/original`)).status, 404);

  const sync = await textCall("CompressSync", schema.CompressSyncRequestSchema,
    { path: join(more, "t/none.gif") }, schema.CompressSyncResponseSchema);
  assert.equal(sync.status, "2");
  assert.equal(sync.messages.length, 0);
});
