// Files a user can lose through a running server, each driven the way a desktop interface
// does it: Remove while a compression runs, an export into a folder that holds a file of the
// same name, a file saved again while it is being compressed, and a synchronous compression
// onto the file itself. Each test ends with the user's bytes where they belong.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdir, readFile, readdir, rename, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { filePaths, tempFolder } from "./lib/files.mjs";
import { corpusDir, serverBinary, startServer, toolsDir } from "./lib/server.mjs";
import { sharedServer } from "./lib/shared_server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

const SUCCESS = 1;
const FAILED = 2;

const shared = sharedServer();

// A large JPEG saved at a low quality: re-encoding it at the server's quality makes it larger,
// and takes long enough to act while the tool runs.
function lowQualityJpeg() {
  return execFileSync(join(toolsDir, "cjpeg-mod"),
    ["-quality", "15", join(corpusDir, "jpeg/large-nokia-4608x1976.jpg")],
    { maxBuffer: 64 << 20 });
}

// Imports the one image in `dir` and starts its compression in place; its id.
async function startCompression(c, dir) {
  const { final } = await include(c, [dir]);
  const id = final.images[0].id;
  await c.compress({ ids: [id] });
  return id;
}

const endOf = (events, id) => events.filter((e) => e.id === BigInt(id)).at(-1);

// Until the compression has linked the file under its temporary name, i.e. the tool runs.
async function waitForTemporaryLink(path) {
  const end = Date.now() + scaled(60000);
  while ((await stat(path)).nlink < 2) {
    if (Date.now() > end) throw new Error(`no compression started on ${path}`);
    await sleep(5);
  }
}

test("Remove during an in-place compression whose result is larger keeps the original", async () => {
  const dir = await imageFolder({});
  const path = join(dir, "photo.jpg");
  const original = lowQualityJpeg();
  await writeFile(path, original);
  const c = client(shared.server, shared.schema);
  const progress = await openProgress(c);
  try {
    const id = await startCompression(c, dir);
    await waitForTemporaryLink(path);
    await c.remove({ ids: [id] });
    await progress.waitFor(endedAll([id]));
    assert.equal(endOf(progress.events, id).error, "COMPRESS_LARGER");
    assert.deepEqual(await readFile(path), original);
    assert.deepEqual(await filePaths(join(shared.server.cacheDir, "backup")), []);
  } finally {
    await progress.close();
  }
});

test("exports keep every file they did not write", async () => {
  const dir = await imageFolder({
    "one/a.jpg": "jpeg/camera-nikon-d70-exifthumb.jpg",
    "two/a.jpg": "jpeg/camera-canon40d-exifthumb-icc.jpg",
    "three/b.png": "png/basn0g08-gray8.png",
  });
  const out = join(dir, "out");
  await mkdir(out);
  const users = Buffer.from("a file the user keeps in the output folder");
  const c = client(shared.server, shared.schema);
  const progress = await openProgress(c);
  try {
    const { final } = await include(c, [join(dir, "one"), join(dir, "two"), join(dir, "three")]);
    const idOf = (rel) => final.images.find((i) => i.path === join(dir, rel)).id;
    const [one, two, grey] = ["one/a.jpg", "two/a.jpg", "three/b.png"].map(idOf);

    // A failed export (larger) leaves no file in the output folder; over a file of the
    // user's, it puts that file back and leaves nothing else.
    const ended = (id, n) => (events) => events.filter((e) => e.id === id).length === 2 * n;
    await c.compress({ ids: [grey], options: { outputDir: out } });
    await progress.waitFor(ended(grey, 1));
    assert.equal(endOf(progress.events, grey).error, "COMPRESS_LARGER");
    assert.deepEqual(await readdir(out), []);
    await writeFile(join(out, "b.png"), users);
    await c.compress({ ids: [grey], options: { outputDir: out } });
    await progress.waitFor(ended(grey, 2));
    assert.equal(endOf(progress.events, grey).error, "COMPRESS_LARGER");
    assert.deepEqual(await readdir(out), ["b.png"]);
    assert.deepEqual(await readFile(join(out, "b.png")), users);

    // Two images named a.jpg: the second fails and the first's output stays.
    await writeFile(join(out, "a.jpg"), users);
    await c.compress({ ids: [one], options: { outputDir: out } });
    await progress.waitFor(endedAll([one]));
    assert.equal(endOf(progress.events, one).status, SUCCESS);
    const first = await readFile(join(out, "a.jpg"));
    await c.compress({ ids: [two], options: { outputDir: out } });
    await progress.waitFor((events) => events.filter((e) => e.id === two).length === 2);
    assert.equal(endOf(progress.events, two).status, FAILED);
    assert.match(endOf(progress.events, two).error, /out\/a\.jpg/);
    await c.restore({ ids: [two] });
    assert.deepEqual(await readFile(join(out, "a.jpg")), first);

    // The first one's restore brings back the user's file, byte for byte.
    await c.restore({ ids: [one] });
    assert.deepEqual(await readFile(join(out, "a.jpg")), users);
    assert.deepEqual(await filePaths(join(shared.server.cacheDir, "backup")), []);
  } finally {
    await progress.close();
  }
});

test("a file saved again during its compression keeps the new version", async () => {
  const dir = await imageFolder({});
  const path = join(dir, "photo.jpg");
  await writeFile(path, await readFile(join(corpusDir, "jpeg/large-nokia-4608x1976.jpg")));
  const newVersion = await readFile(join(corpusDir, "jpeg/orientation-3.jpg"));
  const c = client(shared.server, shared.schema);
  const progress = await openProgress(c);
  try {
    const id = await startCompression(c, dir);
    await waitForTemporaryLink(path);
    await writeFile(join(dir, "saving.tmp"), newVersion);
    await rename(join(dir, "saving.tmp"), path);
    await progress.waitFor(endedAll([id]));
    assert.equal(endOf(progress.events, id).status, FAILED);
    assert.match(endOf(progress.events, id).error, new RegExp(`${path}: the file changed`));
    assert.deepEqual(await readFile(path), newVersion);
    await c.restore({ ids: [id] });
    assert.deepEqual(await readFile(path), newVersion);
    assert.deepEqual(await filePaths(join(shared.server.cacheDir, "backup")), []);
  } finally {
    await progress.close();
  }
});

test("CompressSync onto the file itself never leaves a larger result", async () => {
  const dir = await imageFolder({ "grey.png": "png/basn0g08-gray8.png" });
  const path = join(dir, "grey.png");
  const original = await readFile(path);
  const c = client(shared.server, shared.schema);
  const res = await c.compressSync({ path, options: { outputDir: dir } });
  assert.equal(res.compressedPath, path);
  assert.equal(res.compressedSize, BigInt(original.length));
  assert.deepEqual(await readFile(path), original);
  assert.deepEqual((await readdir(dir)).sort(), ["grey.png"]);
});

// The pid of every process whose parent is `pid`.
async function childrenOf(pid) {
  const kids = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = await readFile(`/proc/${entry}/stat`, "utf8");
      const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid && fields[0] !== "Z") kids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return kids;
}

async function alive(pid) {
  try {
    const text = await readFile(`/proc/${pid}/stat`, "utf8");
    return text.slice(text.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

test("a tool dies with a killed server", async () => {
  const own = await startServer({ args: ["-binDir", await stalledTools()] });
  let tool;
  try {
    const dir = await imageFolder({ "a.jpg": "jpeg/progressive-small.jpg" });
    tool = await compressUntilTool(own, dir);
    process.kill(own.process.pid, "SIGKILL");
  } finally {
    await own.stop();
  }
  const end = Date.now() + scaled(10000);
  while ((await alive(tool)) && Date.now() < end) await sleep(20);
  const left = await alive(tool);
  if (left) process.kill(tool, "SIGKILL");
  assert.equal(left, false, "the tool outlived the server");
});

// A tool folder whose JPEG encoder never finishes: a compression stays at its tool.
async function stalledTools() {
  const tools = await tempFolder("tools");
  await writeFile(join(tools, "cjpeg-mod"), "#!/bin/sh\nexec sleep 300\n", { mode: 0o755 });
  return tools;
}

async function waitForTool(pid) {
  const end = Date.now() + scaled(60000);
  for (;;) {
    const [tool] = await childrenOf(pid);
    if (tool) return tool;
    if (Date.now() > end) throw new Error("the tool never started");
    await sleep(20);
  }
}

// Starts an in-place compression of the one image in `dir` on `server`; the pid of its tool.
async function compressUntilTool(server, dir) {
  await startCompression(client(server, shared.schema), dir);
  return waitForTool(server.process.pid);
}

test("a start after a kill removes only the temporaries of ended processes", async () => {
  const tools = await stalledTools();
  const cache = await tempFolder("cache");
  const serverDir = await imageFolder({ "a.jpg": "jpeg/progressive-small.jpg" });
  const cliDir = await imageFolder({ "b.jpg": "jpeg/orientation-3.jpg" });
  const originals = [await readFile(join(serverDir, "a.jpg")), await readFile(join(cliDir, "b.jpg"))];
  const folders = ["-binDir", tools, "-cacheDir", cache];
  const servers = [];
  // A command-line run works beside the server on the same cache.
  const cli = spawn(serverBinary, ["compress", cliDir, ...folders], { stdio: "ignore" });
  const cliEnded = new Promise((r) => cli.on("exit", r));
  try {
    const killed = await startServer({ args: folders });
    servers.push(killed);
    await compressUntilTool(killed, serverDir);
    await waitForTool(cli.pid);
    await killed.stop();
    assert.equal((await readdir(serverDir)).length, 2, "no temporary link was left to test with");

    // A new server removes what the killed one left, and keeps what the running command line
    // is using.
    servers.push(await startServer({ args: folders }));
    assert.deepEqual(await readdir(serverDir), ["a.jpg"]);
    assert.equal((await readdir(cliDir)).length, 2, "the running command line's temporary is gone");

    // Once the command line is killed too, a command line's start removes its leftover.
    cli.kill("SIGKILL");
    await cliEnded;
    execFileSync(serverBinary, ["info", join(cliDir, "b.jpg"), "-cacheDir", cache]);
    assert.deepEqual(await readdir(cliDir), ["b.jpg"]);
    assert.deepEqual(await readFile(join(serverDir, "a.jpg")), originals[0]);
    assert.deepEqual(await readFile(join(cliDir, "b.jpg")), originals[1]);
    const backups = await Promise.all((await filePaths(join(cache, "backup"))).map((f) => readFile(f)));
    for (const original of originals) {
      assert.ok(backups.some((b) => b.equals(original)), "a backup was lost");
    }
  } finally {
    cli.kill("SIGKILL");
    for (const s of servers) await s.stop();
  }
});

test("a CompressSync whose client has gone away stops its tool and leaves nothing behind", async () => {
  // The JPEG encoder never finishes: the call stays at its tool until the tool is stopped.
  const tools = await stalledTools();
  const own = await startServer({ args: ["-binDir", tools] });
  try {
    const dir = await imageFolder({ "photo.jpg": "jpeg/large-nokia-4608x1976.jpg" });
    const out = join(dir, "out");
    await mkdir(out);
    const path = join(dir, "photo.jpg");
    const original = await readFile(path);
    const c = client(own, shared.schema);
    // A target size and a plain compression, into another folder and onto the file itself.
    for (const options of [{ outputDir: out, targetSize: 300000n }, { outputDir: dir }]) {
      const abort = new AbortController();
      const call = c.compressSync({ path, options }, { signal: abort.signal }).catch((e) => e);
      await waitForTool(own.process.pid);
      abort.abort();
      await call;
      const end = Date.now() + scaled(10000);
      while ((await childrenOf(own.process.pid)).length > 0 && Date.now() < end) await sleep(20);
      assert.deepEqual(await childrenOf(own.process.pid), [], "a tool outlived its call");
      // The run's temporaries go as it ends, after its tool.
      while ((await readdir(dir)).length > 2 && Date.now() < end) await sleep(20);
      assert.deepEqual((await readdir(dir)).sort(), ["out", "photo.jpg"]);
      assert.deepEqual(await readdir(out), []);
      assert.deepEqual(await readFile(path), original);
      assert.equal((await stat(path)).nlink, 1);
    }
    await own.waitForOutput(/cancelled: the caller has gone away/);
  } finally {
    await own.stop();
  }
});
