// The command line of the same binary: exit statuses and usage errors, JSON results checked
// against the files on disk, the same output bytes as the server's Compress, backups shared
// with a server both ways, and Ctrl-C in the middle of a batch.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFile, readdir, stat, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { before, test } from "node:test";

import { fileContents, tempFolder } from "./lib/files.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { corpusDir, runToExit, serverBinary, startServer, toolsDir } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

const SUCCESS = 1;

let schema;
before(async () => {
  schema = await loadSchema();
});

// Runs `core` with `args` (a subcommand first), `cacheDir` (a fresh one unless given) and, for
// compress, the real tool folder.
async function core(args, { cacheDir, timeoutMs = 120000 } = {}) {
  const cache = cacheDir ?? (await tempFolder("cache"));
  const tools = args[0] === "compress" ? ["-binDir", toolsDir] : [];
  return runToExit({ args: [...args, ...tools, "-cacheDir", cache], timeoutMs });
}

const jsonLines = (stdout) =>
  stdout
    .split("\n")
    .filter((l) => l.length > 0)
    .map((l) => JSON.parse(l));

const corpusSet = {
  "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
  "b/photo.png": "png/photo-no-ancillary.png",
  "b/small.png": "png/basn0g02-gray2.png",
  "c.gif": "gif/static-photo-dithered.gif",
};

test("usage errors exit 2 with a message, help and version exit 0", async () => {
  const cases = [
    { args: ["compres"], code: 2, stderr: /unknown command "compres"; did you mean "compress"\?/ },
    { args: ["restor", "x"], code: 2, stderr: /did you mean "restore"/ },
    { args: ["compress"], code: 2, stderr: /no path given/ },
    { args: ["compress", "x", "-webp", "gif"], code: 2, stderr: /-webp: lossy or lossless/ },
    { args: ["compress", "x", "-webp", "lossy", "-target", "1k"], code: 2, stderr: /together/ },
    { args: ["compress", "x", "-avif", "-target", "1k"], code: 2, stderr: /flags -avif and -target cannot be used together/ },
    { args: ["compress", "x", "-width", "100"], code: 2, stderr: /-width needs -target/ },
    { args: ["compress", "x", "-target", "lots"], code: 2, stderr: /-target/ },
    { args: ["compress", "x", "-port", "1"], code: 2, stderr: /unknown flag: -port/ },
    { args: ["info"], code: 2, stderr: /no path given/ },
    { args: ["help", "nope"], code: 2, stderr: /unknown command "nope"/ },
    { args: ["help"], code: 0, stdout: /core \[server flags\][\s\S]*compress[\s\S]*version/ },
    { args: ["help", "compress"], code: 0, stdout: /-target string[\s\S]*-dry-run/ },
    { args: ["compress", "-h"], code: 0, stdout: /usage: core compress/ },
    { args: ["version"], code: 0, stdout: /^core \d+\.\d+\.\d+\n$/ },
  ];
  for (const c of cases) {
    const { code, stdout, stderr } = await runToExit({ args: c.args });
    const shown = c.args.join(" ");
    assert.equal(code, c.code, `${shown}: ${stderr}`);
    if (c.stderr) {
      assert.match(stderr, c.stderr, shown);
      assert.equal(stdout, "", shown);
    }
    if (c.stdout) assert.match(stdout, c.stdout, shown);
  }
});

test("no subcommand is the server: flags first start it, -h shows its flags", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const res = await fetch(`${server.baseUrl}/info`);
  assert.deepEqual(await res.json(), { ack: true });
  const { code, stderr } = await runToExit({ args: ["-h"] });
  assert.equal(code, 2);
  assert.match(stderr, /usage: .* \[flags\]\n  -binDir string/);
});

test("-json: one object per image and a summary, matching the files on disk", async () => {
  const dir = await imageFolder(corpusSet);
  await writeFile(join(dir, "fake.jpg"), "not a picture at all");
  const out = join(await tempFolder("out"), "made/here");
  const before = await fileContents(dir);
  const args = ["compress", dir, "-json", "-out", out, "-jobs", "2"];
  const { code, stdout, stderr } = await core(args);
  assert.equal(code, 1, stderr); // fake.jpg fails
  const lines = jsonLines(stdout);
  const summary = lines.pop().summary;
  const byPath = Object.fromEntries(lines.map((l) => [l.path, l]));
  const names = [...Object.keys(corpusSet), "fake.jpg"];
  assert.deepEqual(Object.keys(byPath).sort(), names.map((n) => join(dir, n)).sort());

  let compressed = 0;
  let bytesBefore = 0;
  let bytesAfter = 0;
  for (const [name, original] of Object.entries(before)) {
    const r = byPath[join(dir, name)];
    // The originals are untouched by an export.
    assert.deepEqual(await readFile(join(dir, name)), original, name);
    if (name === "fake.jpg") {
      assert.equal(r.status, "failed");
      assert.equal(r.error, "FORMAT_NOT_SUPPORTED");
      continue;
    }
    assert.equal(r.originalSize, original.length, name);
    if (r.status === "compressed") {
      compressed++;
      assert.equal(r.output, join(out, name.split("/").pop()), name);
      const size = (await stat(r.output)).size;
      assert.equal(r.compressedSize, size, name);
      assert.ok(size < original.length, name);
      bytesBefore += original.length;
      bytesAfter += size;
    } else {
      assert.equal(r.status, "kept", `${name}: ${JSON.stringify(r)}`);
      assert.equal(r.reason, "COMPRESS_LARGER");
      bytesBefore += original.length;
      bytesAfter += original.length;
    }
  }
  assert.ok(compressed >= 3, stdout);
  assert.deepEqual(summary, {
    images: 5,
    compressed,
    kept: 4 - compressed,
    failed: 1,
    bytesBefore,
    bytesAfter,
    saved: bytesBefore - bytesAfter,
  });
  // Nothing but the results on standard output; no progress bar without a terminal.
  assert.equal(stderr, "");
});

// Runs `core` with `args` under a pseudo-terminal made by util-linux's script(1), standard
// error on the terminal; standard output goes to a file unless `stdoutOnTerminal`. Returns the
// exit status, everything the terminal received and the file's text.
async function onTerminal(args, { env = {}, stdoutOnTerminal = false } = {}) {
  const quote = (a) => `'${a.replaceAll("'", "'\\''")}'`;
  const stdoutFile = join(await tempFolder("stdout"), "stdout");
  let command = [serverBinary, ...args].map(quote).join(" ");
  if (!stdoutOnTerminal) command += ` > ${quote(stdoutFile)}`;
  const childEnv = { ...process.env, SHELL: "/bin/sh", TERM: "xterm", COLUMNS: "80", ...env };
  if (!("NO_COLOR" in env)) delete childEnv.NO_COLOR;
  const child = spawn("script", ["-qefc", command, "/dev/null"], {
    env: childEnv,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let terminal = "";
  child.stdout.setEncoding("utf8").on("data", (d) => (terminal += d));
  const code = await new Promise((r) => child.on("exit", (c) => r(c)));
  const stdout = stdoutOnTerminal ? "" : await readFile(stdoutFile, "utf8");
  return { code, terminal, stdout };
}

test("a terminal shows a progress bar, uncoloured with NO_COLOR, none with -quiet", async () => {
  const photo = "jpeg/camera-nikon-p6000-gps-xmp.jpg";
  const dir = await imageFolder({ "a.jpg": photo, "b.jpg": photo, "c.jpg": photo });
  const cases = [
    { name: "colours", flags: [], env: {}, bar: true, colour: true },
    { name: "NO_COLOR", flags: [], env: { NO_COLOR: "1" }, bar: true, colour: false },
    { name: "-quiet", flags: ["-quiet"], env: {}, bar: false },
  ];
  const sgr = /\x1b\[[0-9;]*m/g; // colour sequences; cursor control such as \r may stay
  for (const c of cases) {
    const args = ["compress", dir, "-out", await tempFolder("tty-out"), "-jobs", "1", ...c.flags];
    const cache = await tempFolder("cache");
    const { code, terminal, stdout } = await onTerminal(
      [...args, "-binDir", toolsDir, "-cacheDir", cache],
      { env: c.env },
    );
    assert.equal(code, 0, `${c.name}: ${terminal}`);
    // Standard output holds the summary table and nothing of the bar.
    assert.match(stdout, /^compressed +3\nkept +0\nfailed +0\n/, c.name);
    assert.doesNotMatch(stdout, /[\r\x1b]|\/3/, c.name);
    if (!c.bar) {
      assert.equal(terminal, "", c.name);
      continue;
    }
    assert.equal((terminal.match(sgr) ?? []).length > 0, c.colour, c.name);
    const text = terminal.replace(sgr, "");
    // Redrawn in place: images done of total, bytes saved so far, elapsed and estimated time.
    const bar = /\r\[=*>? *\] [12]\/3  saved \d+\.\d KiB  0:\d\d  ETA \d+:\d\d\x1b\[K/;
    assert.match(text, bar, c.name);
    // Taken off the terminal once the batch is over.
    assert.ok(text.endsWith("\r\x1b[K"), `${c.name}: ${JSON.stringify(text.slice(-120))}`);
  }

  // Both streams on one terminal, as a person sees them: the table takes the bar's place.
  const out = await tempFolder("tty-out");
  const cache = await tempFolder("cache");
  const both = await onTerminal(
    ["compress", dir, "-out", out, "-jobs", "1", "-binDir", toolsDir, "-cacheDir", cache],
    { env: { NO_COLOR: "1" }, stdoutOnTerminal: true },
  );
  assert.equal(both.code, 0, both.terminal);
  assert.match(both.terminal, /\] [12]\/3  saved /);
  assert.match(both.terminal, /\r\x1b\[Kcompressed +3\r\nkept +0\r\nfailed +0\r\n/);
});

test("-dry-run lists each image with its output and changes nothing", async () => {
  const dir = await imageFolder(corpusSet);
  const before = await fileContents(dir);
  const cache = await tempFolder("cache");
  const { code, stdout } = await core(["compress", dir, "-dry-run", "-webp", "lossy"], {
    cacheDir: cache,
  });
  assert.equal(code, 0);
  const lines = stdout.trim().split("\n").sort();
  assert.deepEqual(
    lines,
    Object.keys(corpusSet).map((n) => `${join(dir, n)} -> ${join(dir, n)}.webp`).sort(),
  );
  assert.deepEqual(await fileContents(dir), before);
  assert.deepEqual(await readdir(cache), []);
});

test("-avif converts JPEG and PNG beside their originals, refuses a GIF with its reason, and info reads the results", async () => {
  const dir = await imageFolder({ "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg", "b.png": "png/photo-no-ancillary.png", "c.gif": "gif/static-photo-dithered.gif" });
  const before = await fileContents(dir);
  const { code, stdout } = await core(["compress", dir, "-avif", "-json"]);
  assert.equal(code, 1, stdout); // the GIF failed
  const results = Object.fromEntries(jsonLines(stdout).filter((r) => r.path).map((r) => [r.path.split("/").pop(), r]));
  for (const name of ["a.jpg", "b.png"]) {
    assert.equal(results[name].status, "compressed", name);
    assert.equal(results[name].output, join(dir, name) + ".avif");
    assert.equal(results[name].compressedSize, (await stat(join(dir, name) + ".avif")).size);
    await assert.rejects(stat(join(dir, name)), { code: "ENOENT" });
  }
  assert.equal(results["c.gif"].status, "failed");
  assert.equal(results["c.gif"].error, "AVIF output takes JPEG and PNG; choose WebP for GIFs");
  assert.ok((await readFile(join(dir, "c.gif"))).equals(before["c.gif"]));

  const info = await core(["info", join(dir, "a.jpg.avif"), "-json"]);
  assert.equal(info.code, 0, info.stderr);
  const [described] = jsonLines(info.stdout);
  assert.equal(described.format, "avif");
  assert.deepEqual([described.width, described.height], [640, 480]);
});

test("core compress DIR -out OUT writes the bytes the server's Compress writes", async (t) => {
  // Small images, one of each path (a JPEG, PNGs in colour and grey, a GIF), so that the three
  // option sets, each run twice, take seconds: the same bytes need no large picture.
  const dir = await imageFolder({ ...corpusSet, "e.png": "png/basn6a16-rgba16.png" });
  const optionSets = [
    { flags: [], options: {} },
    { flags: ["-webp", "lossless"], options: { format: "webp_lossless" } },
    { flags: ["-target", "40k"], options: { targetSize: 40960n } },
  ];
  const server = await startServer();
  t.after(() => server.stop());
  const c = client(server, schema);
  const { final } = await include(c, [dir]);
  const ids = final.images.map((i) => i.id);
  for (const set of optionSets) {
    const fromServer = await tempFolder("server-out");
    const fromCli = await tempFolder("cli-out");
    const progress = await openProgress(c);
    await c.compress({ ids, options: { outputDir: fromServer, ...set.options } });
    await progress.waitFor(endedAll(ids));
    await progress.close();
    const { code, stderr } = await core(["compress", dir, "-out", fromCli, "-jobs", "2", ...set.flags]);
    assert.ok(code === 0 || code === 1, stderr);
    const a = await fileContents(fromServer);
    const b = await fileContents(fromCli);
    assert.deepEqual(Object.keys(b).sort(), Object.keys(a).sort(), set.flags.join(" "));
    assert.ok(Object.keys(a).length >= 4, set.flags.join(" "));
    for (const name of Object.keys(a)) assert.ok(a[name].equals(b[name]), `${set.flags} ${name}`);
    await c.restore({ ids }); // the server's images are compressed (exported) now
  }
});

test("a server's backup is restored by the command line, and the other way round", async (t) => {
  const cache = await tempFolder("shared-cache");
  const originals = await fileContents(await imageFolder(corpusSet));

  // The server compresses in place; the command line restores.
  const dir = await imageFolder(corpusSet);
  const server = await startServer({ args: ["-cacheDir", cache] });
  t.after(() => server.stop());
  const c = client(server, schema);
  const progress = await openProgress(c);
  const { final } = await include(c, [dir]);
  const ids = final.images.map((i) => i.id);
  await c.compress({ ids });
  await progress.waitFor(endedAll(ids));
  await progress.close();
  const replaced = progress.events.filter((e) => e.status === SUCCESS).length;
  assert.ok(replaced >= 3);
  assert.notDeepEqual(await fileContents(dir), originals);
  const restored = await core(["restore", dir, "-json"], { cacheDir: cache });
  assert.equal(restored.code, 0, restored.stderr);
  const lines = jsonLines(restored.stdout);
  assert.deepEqual(lines.pop().summary, { images: replaced, restored: replaced, failed: 0 });
  assert.ok(lines.every((l) => l.status === "restored"));
  assert.deepEqual(await fileContents(dir), originals);

  // The command line compresses in place; the server, which never saw it, restores.
  const dir2 = await imageFolder(corpusSet);
  const compressed = await core(["compress", dir2, "-json"], { cacheDir: cache });
  assert.equal(compressed.code, 0, compressed.stderr);
  const done = jsonLines(compressed.stdout).filter((l) => l.status === "compressed");
  assert.ok(done.length >= 3);
  const imported = (await include(c, [dir2])).final.images.map((i) => i.id);
  await c.restore({ ids: imported });
  assert.deepEqual(await fileContents(dir2), originals);
});

test("our own output is not compressed again; a changed file is not restored over", async () => {
  const cache = await tempFolder("cache");
  const dir = await imageFolder({
    "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
    "b.png": "png/photo-no-ancillary.png",
  });
  const originals = await fileContents(dir);
  assert.equal((await core(["compress", dir], { cacheDir: cache })).code, 0);
  const first = await fileContents(dir);

  const again = await core(["compress", dir, "-json"], { cacheDir: cache });
  assert.equal(again.code, 0, again.stderr);
  for (const l of jsonLines(again.stdout).slice(0, -1)) {
    assert.equal(l.status, "kept");
    assert.equal(l.reason, "ALREADY_COMPRESSED");
  }
  assert.deepEqual(await fileContents(dir), first);

  // The user edits a.jpg after it was compressed: the restore leaves the edit, and b.png, still
  // our output, gets its original back.
  await writeFile(join(dir, "a.jpg"), "the user's own new content");
  const restore = await core(["restore", dir, "-json"], { cacheDir: cache });
  assert.equal(restore.code, 1);
  const byPath = Object.fromEntries(jsonLines(restore.stdout).slice(0, -1).map((l) => [l.path, l]));
  assert.equal(byPath[join(dir, "a.jpg")].error, "changed since it was compressed");
  assert.equal(byPath[join(dir, "b.png")].status, "restored");
  assert.equal(await readFile(join(dir, "a.jpg"), "utf8"), "the user's own new content");
  assert.ok((await readFile(join(dir, "b.png"))).equals(originals["b.png"]));

  // A new compression of the changed file backs up the new content, not the old original.
  await writeFile(join(dir, "a.jpg"), originals["a.jpg"]);
  const third = await core(["compress", join(dir, "a.jpg")], { cacheDir: cache });
  assert.equal(third.code, 0, third.stderr);
  assert.equal((await core(["restore", join(dir, "a.jpg")], { cacheDir: cache })).code, 0);
  assert.ok((await readFile(join(dir, "a.jpg"))).equals(originals["a.jpg"]));
});

test("Ctrl-C in the middle of a batch leaves every original whole, no temporary", async () => {
  const files = {};
  for (let i = 0; i < 12; i++) {
    files[`p${String(i).padStart(2, "0")}.jpg`] = "jpeg/large-nokia-4608x1976.jpg";
    files[`q${String(i).padStart(2, "0")}.png`] = "png/srgb-rgba-photo.png";
  }
  const dir = await imageFolder(files);
  const originals = await fileContents(dir);
  const cache = await tempFolder("cache");
  const args = ["compress", dir, "-json", "-jobs", "2", "-binDir", toolsDir, "-cacheDir", cache];
  const child = spawn(serverBinary, args, { stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  child.stdout.setEncoding("utf8").on("data", (d) => (stdout += d));
  const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
  // Interrupt once the first result is out, while others are running.
  const deadline = Date.now() + scaled(120000);
  while (!stdout.includes("\n") && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 20));
  }
  child.kill("SIGINT");
  const { code } = await exited;
  assert.equal(code, 130);

  const results = jsonLines(stdout);
  const summary = results.pop().summary;
  assert.ok(summary.images < Object.keys(files).length, JSON.stringify(summary));
  const after = await fileContents(dir);
  // Only the images themselves: no temporary inputs, trial files or half-written outputs.
  assert.deepEqual(Object.keys(after).sort(), Object.keys(files).sort());
  const compressed = new Set(results.filter((r) => r.status === "compressed").map((r) => r.path));
  for (const [name, bytes] of Object.entries(after)) {
    if (compressed.has(join(dir, name))) {
      assert.ok(bytes.length < originals[name].length, name);
    } else {
      assert.ok(bytes.equals(originals[name]), `${name} changed without being reported`);
    }
  }
  // Every compressed image restores to its original; no temporary is left in the cache.
  const restore = await core(["restore", dir], { cacheDir: cache });
  assert.equal(restore.code, compressed.size > 0 ? 0 : 1, restore.stdout);
  assert.deepEqual(await fileContents(dir), originals);
  for (const name of Object.keys(await fileContents(cache))) assert.ok(!name.includes("."), name);
  // No tool outlived the run.
  const ps = await runPs();
  assert.ok(!ps.includes(dir), ps);
});

function runPs() {
  return new Promise((resolve) => {
    const p = spawn("ps", ["-eo", "args"], { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    p.stdout.setEncoding("utf8").on("data", (d) => (out += d));
    p.on("exit", () => resolve(out));
  });
}

// The readings of e2e/cli's scores, from the highest band down.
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

test("core compare scores a pair as the reference program does, with its reading and map", async () => {
  const pairs = join(dirname(fileURLToPath(import.meta.url)), "..", "testdata", "metrics");
  const table = (await readFile(join(pairs, "reference.tsv"), "utf8"))
    .trim()
    .split("\n")
    .slice(1)
    .map((l) => l.split("\t"));
  const row = table.find(([, distorted]) => distorted === "progressive-icc-big-512k.q67.jpg");
  const original = join(pairs, "pairs", row[0]);
  const result = join(pairs, "pairs", row[1]);
  const reference = Number(row[2]);
  const map = join(await tempFolder("map"), "differences.png");

  const json = await runToExit({ args: ["compare", original, result, "-json", "-map", map] });
  assert.equal(json.code, 0, json.stderr);
  const r = JSON.parse(json.stdout);
  assert.ok(Math.abs(r.score - reference) < 0.5, `${r.score} vs ${reference}`);
  assert.equal(r.reading, readingOf(r.score));
  assert.equal(r.scaled, false);
  assert.equal(r.firstFrameOnly, false);
  // The map is a PNG of the result's shown size.
  const png = await readFile(map);
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [r.width, r.height]);

  const text = await runToExit({ args: ["compare", original, result] });
  assert.equal(text.code, 0, text.stderr);
  assert.equal(text.stdout, `${r.score.toFixed(2)} ${r.reading}\n`);

  const same = await runToExit({ args: ["compare", original, original] });
  assert.equal(same.stdout, "100.00 identical\n");

  // A resized result: the original is scaled to its size, and the answer says so.
  const resized = await runToExit({
    args: ["compare", join(corpusDir, "jpeg/large-jolla-3264x2448-xmp.jpg"), result],
  });
  assert.equal(resized.code, 0, resized.stderr);
  assert.match(resized.stdout, /^-?\d+\.\d\d [a-z ]+ \(original scaled to \d+x\d+\)\n$/);

  const failures = [
    { args: ["compare", original], code: 2, stderr: /two files/ },
    { args: ["compare", original, join(pairs, "nope.jpg")], code: 1, stderr: /nope\.jpg/ },
    { args: ["compare", "-json", original, "-map"], code: 2, stderr: /-map/ },
  ];
  for (const f of failures) {
    const run = await runToExit({ args: f.args });
    assert.equal(run.code, f.code, `${f.args.join(" ")}: ${run.stderr}`);
    assert.match(run.stderr, f.stderr);
    assert.equal(run.stdout, "");
  }
  const help = await runToExit({ args: ["help"] });
  assert.match(help.stdout, /compare +score how close a compressed image looks/);
});

test("core compress -score: each result's score in its line and the summary, as compare says", async () => {
  const dir = await imageFolder({ "a.jpg": corpusSet["a.jpg"], "photo.png": "png/photo-no-ancillary.png" });
  const out = await tempFolder("scored");
  const { code, stdout, stderr } = await core(
    ["compress", dir, "-json", "-score", "-out", out, "-jobs", "2"],
    { timeoutMs: 240000 },
  );
  assert.equal(code, 0, stderr);
  const lines = jsonLines(stdout);
  const summary = lines.pop().summary;
  const scored = lines.filter((l) => l.status === "compressed");
  assert.ok(scored.length >= 1, stdout);
  for (const r of scored) {
    assert.ok(r.score > 0 && r.score < 100, JSON.stringify(r));
    assert.equal(r.reading, readingOf(r.score));
    const compared = await runToExit({ args: ["compare", r.path, r.output, "-json"], timeoutMs: 60000 });
    assert.equal(JSON.parse(compared.stdout).score, r.score, r.path);
  }
  const scores = scored.map((r) => r.score);
  const mean = scores.reduce((a, b) => a + b, 0) / scores.length;
  assert.equal(summary.scored, scored.length);
  assert.ok(Math.abs(summary.meanScore - mean) <= 0.005 + 1e-9, `${summary.meanScore} vs ${mean}`);
  assert.equal(summary.lowestScore, Math.min(...scores));

  // For people: a line per scored result, then the table with the mean and the lowest.
  const again = await core(["compress", dir, "-score", "-out", await tempFolder("scored2")], {
    timeoutMs: 240000,
  });
  assert.equal(again.code, 0, again.stderr);
  const shown = again.stdout.split("\n");
  for (const r of scored) {
    const end = `: ${r.score.toFixed(2)} ${r.reading}`;
    assert.ok(shown.some((l) => l.startsWith(`${r.path} -> `) && l.endsWith(end)), again.stdout);
  }
  assert.match(again.stdout, /^mean score +\d+\.\d\d\nlowest +\d+\.\d\d\n/m);
});
