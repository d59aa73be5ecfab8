// The cache keeps a user's copies private. A backup and a thumbnail made through the server
// are 0600 files in 0700 folders, which another account cannot read even where every folder
// above the cache lets it pass; a cache folder the server did not make (the user's own, or a
// link) is left alone and its compressions fail with a clear error, and an explicit cache
// folder of another account stops the start. An earlier version's cache is made private at
// start, and a restore makes a converted original again with its own mode and group. Acting
// as another account needs root (setpriv from util-linux): without it these tests fail, never
// skip.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  chmod, chown, lstat, mkdir, readFile, readdir, stat, symlink, writeFile,
} from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { tempFolder } from "./lib/files.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { runToExit, startServer, toolsDir } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress, previewUrl } from "./lib/tasks.mjs";

const SUCCESS = 1;
const FAILED = 2;
const NOBODY = 65534;
const placeholderPath = resolve(dirname(fileURLToPath(import.meta.url)), "..", "src", "host",
  "assets", "no-thumbnail.png");

function mustBeRoot() {
  assert.equal(process.getuid(), 0, "these tests must run as root to act as another account");
}

// `cat path` as the account "nobody": its exit status and what it read.
function catAsNobody(path) {
  const r = spawnSync("setpriv",
    [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", "cat", path]);
  assert.equal(r.error, undefined, `setpriv: ${r.error}`);
  return { status: r.status, bytes: r.stdout };
}

const modeOf = async (path) => (await stat(path)).mode & 0o7777;
const keyOf = (path) =>
  Buffer.from(path).toString("base64").replaceAll("+", "-").replaceAll("/", "_");

// Imports `dir` and compresses its one image in place with `options`; the image's id and its
// end event.
async function compressInPlace(c, dir, options = {}) {
  const progress = await openProgress(c);
  try {
    const { final } = await include(c, [dir]);
    const id = final.images[0].id;
    assert.equal((await c.compress({ ids: [id], options })).success, true);
    await progress.waitFor(endedAll([id]));
    return { id, end: progress.events.filter((e) => e.id === BigInt(id)).at(-1) };
  } finally {
    await progress.close();
  }
}

test("a backup and a thumbnail made through the server are private to the user", async (t) => {
  mustBeRoot();
  const schema = await loadSchema();
  const server = await startServer();
  t.after(() => server.stop());
  // The harness makes the cache folder 0700; opened up, only the cache's own modes stand
  // between another account and the copies. The control file shows that they would pass.
  await chmod(server.cacheDir, 0o755);
  const control = join(server.cacheDir, "control");
  await writeFile(control, "readable");
  await chmod(control, 0o644);
  assert.deepEqual(catAsNobody(control), { status: 0, bytes: Buffer.from("readable") });

  const dir = await imageFolder({ "photo.jpg": "jpeg/camera-nikon-d70-exifthumb.jpg" });
  const photo = join(dir, "photo.jpg");
  await chmod(photo, 0o600);
  const original = await readFile(photo);
  const c = client(server, schema);
  const { id, end } = await compressInPlace(c, dir);
  assert.equal(end.status, SUCCESS, end.error);
  const thumb = await fetch(previewUrl(server, id, "thumbnail"));
  assert.equal(thumb.status, 200);
  await thumb.arrayBuffer();

  const backup = join(server.cacheDir, "backup", keyOf(photo));
  assert.deepEqual(await readFile(backup), original);
  for (const folder of ["backup", "record", "thumbnail"]) {
    assert.equal(await modeOf(join(server.cacheDir, folder)), 0o700, folder);
    const file = join(server.cacheDir, folder, keyOf(photo));
    assert.equal(await modeOf(file), 0o600, file);
    const read = catAsNobody(file);
    assert.notEqual(read.status, 0, `${file} was read by another account`);
    assert.equal(read.bytes.length, 0);
  }
  // The folders of the lock, the records of temporaries and the intermediates are private too.
  for (const folder of ["lock", "temp", "scratch"]) {
    assert.equal(await modeOf(join(server.cacheDir, folder)), 0o700, folder);
  }
  // The compressed photo keeps its own mode.
  assert.equal(await modeOf(photo), 0o600);
});

test("a cache folder the server did not make is left alone and not used", async (t) => {
  mustBeRoot();
  const schema = await loadSchema();
  const server = await startServer();
  t.after(() => server.stop());
  // Prepared before the first use, as another program, the user or another account would:
  // the user's own "backup" folder, and a "thumbnail" that is a link to elsewhere.
  const backups = join(server.cacheDir, "backup");
  await mkdir(backups, { mode: 0o755 });
  await chmod(backups, 0o755);
  await writeFile(join(backups, "notes.txt"), "the user's own notes");
  const elsewhere = await tempFolder("elsewhere");
  await symlink(elsewhere, join(server.cacheDir, "thumbnail"));

  const dir = await imageFolder({ "photo.jpg": "jpeg/camera-nikon-d70-exifthumb.jpg" });
  const original = await readFile(join(dir, "photo.jpg"));
  const c = client(server, schema);
  const { id, end } = await compressInPlace(c, dir);
  assert.equal(end.status, FAILED);
  assert.equal(end.error,
    `cache folder ${backups} holds notes.txt, which the cache did not make; left alone`);
  assert.deepEqual(await readFile(join(dir, "photo.jpg")), original);
  assert.deepEqual(await readdir(backups), ["notes.txt"]);
  assert.equal(await modeOf(backups), 0o755);

  const thumb = await fetch(previewUrl(server, id, "thumbnail"));
  assert.equal(thumb.status, 200);
  assert.deepEqual(Buffer.from(await thumb.arrayBuffer()), await readFile(placeholderPath));
  assert.deepEqual(await readdir(elsewhere), []);
});

test("start-up warns of every refused cache folder, and stops for another account's", async (t) => {
  mustBeRoot();
  const cache = await tempFolder("cache");
  await mkdir(join(cache, "backup"));
  await writeFile(join(cache, "backup", "notes.txt"), "mine");
  const server = await startServer({ args: ["-cacheDir", cache] });
  t.after(() => server.stop());
  await server.waitForOutput(
    new RegExp(`WARN.*cache folder ${join(cache, "backup")} holds notes\\.txt`));

  const theirs = await tempFolder("theirs");
  await chown(theirs, NOBODY, NOBODY);
  const { code, stdout } = await runToExit({
    args: ["-port", "0", "-binDir", toolsDir, "-cacheDir", theirs],
  });
  assert.equal(code, 1);
  assert.match(stdout, new RegExp(`cache folder ${theirs} belongs to another account`));
});

// Every folder and file below `root` (its own path first) with its permission bits.
async function modesBelow(root) {
  const found = [[root, await modeOf(root)]];
  for (const name of await readdir(root)) {
    const path = join(root, name);
    if ((await lstat(path)).isDirectory()) found.push(...(await modesBelow(path)));
    else found.push([path, await modeOf(path)]);
  }
  return found;
}

test("an earlier version's cache is made private at start and still restores", async (t) => {
  const schema = await loadSchema();
  const cache = await tempFolder("cache");
  const dir = await imageFolder({ "photo.jpg": "jpeg/camera-nikon-d70-exifthumb.jpg" });
  const original = await readFile(join(dir, "photo.jpg"));
  const before = await startServer({ args: ["-cacheDir", cache] });
  t.after(() => before.stop());
  const { end } = await compressInPlace(client(before, schema), dir);
  assert.equal(end.status, SUCCESS, end.error);
  await before.stop();
  // What an earlier version left: the same names, open to everyone who may pass.
  const folders = ["backup", "record"].map((f) => join(cache, f));
  for (const folder of folders) {
    for (const [path] of await modesBelow(folder)) {
      await chmod(path, (await lstat(path)).isDirectory() ? 0o755 : 0o644);
    }
  }

  const server = await startServer({ args: ["-cacheDir", cache] });
  t.after(() => server.stop());
  for (const folder of folders) {
    await server.waitForOutput(new RegExp(`cache folder ${folder}: made private`));
    for (const [path, mode] of await modesBelow(folder)) {
      assert.equal(mode, (await lstat(path)).isDirectory() ? 0o700 : 0o600, path);
    }
  }
  const c = client(server, schema);
  const { final } = await include(c, [dir]);
  assert.equal((await c.restore({ ids: [final.images[0].id] })).success, true);
  assert.deepEqual(await readFile(join(dir, "photo.jpg")), original);
});

// The server's umask (022 from the harness) would give a new file 0644: the original's own
// mode and group come back instead, from the record beside the backup.
test("a restore makes a converted original again with its own mode and group", async (t) => {
  mustBeRoot();
  const schema = await loadSchema();
  const server = await startServer();
  t.after(() => server.stop());
  const dir = await imageFolder({ "photo.jpg": "jpeg/camera-nikon-d70-exifthumb.jpg" });
  const photo = join(dir, "photo.jpg");
  await chown(photo, 0, NOBODY);
  await chmod(photo, 0o640);
  const original = await readFile(photo);
  const c = client(server, schema);
  const { id, end } = await compressInPlace(c, dir, { format: "webp_lossy" });
  assert.equal(end.status, SUCCESS, end.error);
  await assert.rejects(stat(photo), { code: "ENOENT" });

  assert.equal((await c.restore({ ids: [id] })).success, true);
  assert.deepEqual(await readFile(photo), original);
  const restored = await stat(photo);
  assert.equal(restored.mode & 0o7777, 0o640);
  assert.equal(restored.gid, NOBODY);
  await assert.rejects(stat(`${photo}.webp`), { code: "ENOENT" });
});
