// File dates through the real server, tools and command line: every result keeps its
// original's modification time to the nanosecond (in place, exported, converted to WebP, with a
// target size, synchronously, from the command line) unless a request's reset_dates, the
// server's -keepDates=false or the command line's -keep-dates=false asks for the time of the
// compression; and a preview of a result made again, whose date stayed, is not answered from
// the client's cache.
import assert from "node:assert/strict";
import { readFile, readdir, stat, utimes } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { tempFolder } from "./lib/files.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { runToExit, startServer, toolsDir } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress, previewUrl } from "./lib/tasks.mjs";

const SUCCESS = 1;

// Small images that each tool chain makes smaller.
const corpusSet = {
  "a.jpg": "jpeg/camera-canon40d-exifthumb-icc.jpg",
  "b.png": "png/basn6a16-rgba16.png",
  "c.gif": "gif/static-photo-dithered.gif",
};

// A date well in the past with a fraction of a second, so that a kept date cannot be mistaken
// for the time of the compression and its nanoseconds show.
const past = new Date("2011-03-04T05:06:07.891Z");

const mtimeNs = async (path) => (await stat(path, { bigint: true })).mtimeNs;

// The images of corpusSet in a new folder, dated `past`, with their dates as the file system
// holds them.
async function datedFolder() {
  const dir = await imageFolder(corpusSet);
  const dates = {};
  for (const name of Object.keys(corpusSet)) {
    await utimes(join(dir, name), past, past);
    dates[name] = await mtimeNs(join(dir, name));
  }
  return { dir, dates };
}

// Imports a dated folder and compresses it with `options`; returns the folder, the original
// dates by name and the ids that succeeded, by name.
async function compressFolder(server, schema, options) {
  const { dir, dates } = await datedFolder();
  const c = client(server, schema);
  const { final } = await include(c, [dir]);
  const ids = final.images.map((i) => i.id);
  const progress = await openProgress(c);
  await c.compress({ ids, options });
  await progress.waitFor(endedAll(ids));
  await progress.close();
  const succeeded = {};
  for (const image of final.images) {
    const end = progress.events.find((e) => e.id === image.id && e.status !== 0);
    if (end.status === SUCCESS) succeeded[image.path.slice(dir.length + 1)] = image.id;
  }
  return { dir, dates, succeeded };
}

// The result of each original in `folder` (the same name, or with ".webp" after it).
async function resultsIn(folder) {
  const byOriginal = {};
  for (const name of await readdir(folder)) byOriginal[name.replace(/\.webp$/, "")] = join(folder, name);
  return byOriginal;
}

// Each result's date: the original's when `kept`, else one after the test began.
async function checkDates(results, dates, kept, startedNs, what, atLeast = 2) {
  assert.ok(Object.keys(results).length >= atLeast, `${what}: results ${JSON.stringify(results)}`);
  for (const [name, path] of Object.entries(results)) {
    const got = await mtimeNs(path);
    if (kept) assert.equal(got, dates[name], `${what}: ${path}`);
    else assert.ok(got >= startedNs, `${what}: ${path} dated ${got}, before the run began at ${startedNs}`);
  }
}

const nowNs = () => BigInt(Date.now() - 1000) * 1000000n; // a second early: clocks differ in rounding

test("the server's results keep their originals' dates unless a request resets them", async (t) => {
  const schema = await loadSchema();
  const server = await startServer();
  t.after(() => server.stop());
  const cases = [
    { name: "in place", options: {}, kept: true },
    { name: "in place to WebP", options: { format: "webp_lossy" }, kept: true },
    { name: "exported", options: { outputDir: "OUT" }, kept: true },
    { name: "exported with a target size", options: { outputDir: "OUT", targetSize: 6000n }, kept: true },
    { name: "exported, dates reset", options: { outputDir: "OUT", resetDates: true }, kept: false },
    { name: "in place, dates reset", options: { resetDates: true }, kept: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const started = nowNs();
      const out = await tempFolder("out");
      const options = { ...c.options, outputDir: c.options.outputDir ? out : "" };
      const { dir, dates, succeeded } = await compressFolder(server, schema, options);
      const results = options.outputDir ? await resultsIn(out) : {};
      if (!options.outputDir) {
        const all = await resultsIn(dir);
        for (const name of Object.keys(succeeded)) results[name] = all[name];
      }
      await checkDates(results, dates, c.kept, started, c.name);
    });
  }

  await t.test("synchronously", async () => {
    const { dir, dates } = await datedFolder();
    const out = await tempFolder("sync-out");
    await client(server, schema).compressSync({ path: join(dir, "a.jpg"), options: { outputDir: out } });
    await checkDates(await resultsIn(out), dates, true, 0n, "synchronously", 1);
  });
});

test("a server started with -keepDates=false dates every result now", async (t) => {
  const schema = await loadSchema();
  const server = await startServer({ args: ["-keepDates=false"] });
  t.after(() => server.stop());
  const started = nowNs();
  const out = await tempFolder("out");
  const { dates } = await compressFolder(server, schema, { outputDir: out, resetDates: false });
  await checkDates(await resultsIn(out), dates, false, started, "-keepDates=false");
});

test("the command line keeps the dates, or with -keep-dates=false dates its results now", async (t) => {
  for (const keep of [true, false]) {
    await t.test(keep ? "kept" : "-keep-dates=false", async () => {
      const started = nowNs();
      const { dir, dates } = await datedFolder();
      const out = await tempFolder("cli-out");
      const cache = await tempFolder("cache");
      const flags = keep ? [] : ["-keep-dates=false"];
      const run = await runToExit({
        args: ["compress", dir, "-out", out, ...flags, "-binDir", toolsDir, "-cacheDir", cache],
        timeoutMs: 120000,
      });
      assert.equal(run.code, 0, run.stderr);
      await checkDates(await resultsIn(out), dates, keep, started, flags.join(" ") || "kept");
    });
  }
});

test("a result made again with other options is served anew, though its date did not change", async (t) => {
  const schema = await loadSchema();
  const server = await startServer();
  t.after(() => server.stop());
  const { dir, dates } = await datedFolder();
  const c = client(server, schema);
  const { final } = await include(c, [join(dir, "a.jpg")]);
  const id = final.images[0].id;
  const url = previewUrl(server, id, "compressed");
  const compressIt = async (options) => {
    const progress = await openProgress(c);
    await c.compress({ ids: [id], options });
    await progress.waitFor(endedAll([id]));
    await progress.close();
    assert.equal(progress.events.at(-1).status, SUCCESS, progress.events.at(-1).error);
  };

  await compressIt({});
  const first = await fetch(url);
  assert.equal(first.status, 200);
  await first.arrayBuffer();
  const etag = first.headers.get("etag");
  const lastModified = first.headers.get("last-modified");
  assert.ok(etag && lastModified, "validators of the first result");
  assert.equal(await mtimeNs(join(dir, "a.jpg")), dates["a.jpg"]);

  // Restored with its date and compressed again at once, to WebP: other bytes, the same date.
  await c.restore({ ids: [id] });
  await utimes(join(dir, "a.jpg"), past, past);
  await compressIt({ format: "webp_lossy" });
  const result = join(dir, "a.jpg.webp");
  assert.equal(await mtimeNs(result), dates["a.jpg"]);
  const again = await fetch(url, { headers: { "If-None-Match": etag, "If-Modified-Since": lastModified } });
  assert.equal(again.status, 200);
  assert.deepEqual(Buffer.from(await again.arrayBuffer()), await readFile(result));
  assert.notEqual(again.headers.get("etag"), etag);
});
