// The user works in folders another local account may write, while that account watches them:
// it reads every name that appears, tries to enter folders, and plants links to a file of the
// user's at the names a careless writer would use next. The user (an ordinary account, as the
// server is) compresses JPEG, PNG and GIF images there in place, as exports, to WebP and to a
// target size, and in another run has an added image swapped for a link to a private photo or
// for a FIFO before compressing. Nothing of the user's may change but the expected outputs,
// the other account may read no byte of the user's images or results, and nothing may hang.
// Acting as two accounts needs root (setpriv): without it these tests fail, never skip.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, chownSync, copyFileSync, mkdirSync, readFileSync, readdirSync, statSync,
  symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { tempFolder } from "./lib/files.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { corpusDir, serverBinary, toolsDir } from "./lib/server.mjs";
import { scaled } from "./lib/time.mjs";

const USER = 1000;
const OTHER = 65534;
const lib = join(dirname(fileURLToPath(import.meta.url)), "lib");
const as = (uid) => ["setpriv", `--reuid=${uid}`, `--regid=${uid}`, "--clear-groups"];

// A world of folders: the user's private home (with a victim file and a private photo), a
// world-writable shared folder, a group folder the other account's group may write, an export
// folder anyone may write, and a tool folder both may use. No folder here is sticky, so the
// kernel's protections for sticky folders hide nothing.
async function world() {
  assert.equal(process.getuid(), 0, "these tests must run as root to act as two accounts");
  // Made once here and opened to every account: the user's session reads it, and may not write.
  await loadSchema();
  openToAll(join(dirname(fileURLToPath(import.meta.url)), "node_modules", ".cache"));
  const base = await tempFolder("shared");
  chmodSync(base, 0o755);
  const dir = (name, mode, uid = 0, gid = 0) => {
    const p = join(base, name);
    mkdirSync(p, { recursive: true });
    chownSync(p, uid, gid);
    chmodSync(p, mode);
    return p;
  };
  const w = {
    base,
    home: dir("home", 0o700, USER, USER),
    shared: dir("shared", 0o777),
    group: dir("group", 0o2775, USER, OTHER),
    out: dir("out", 0o777),
    tools: dir("tools", 0o755),
  };
  w.private = dir("home/private", 0o700, USER, USER);
  for (const name of readdirSync(toolsDir)) {
    // The tools are read through their links; the built encoder may live where only root goes.
    copyFileSync(join(toolsDir, name), join(w.tools, name));
    chmodSync(join(w.tools, name), 0o755);
  }
  w.victim = put(join(w.home, "victim.txt"), Buffer.from("the user's own notes\n"), 0o644);
  w.secret = put(join(w.private, "secret.jpg"), readFileSync(join(corpusDir, "jpeg/orientation-6.jpg")), 0o600);
  return w;
}

function openToAll(folder) {
  chmodSync(folder, 0o755);
  for (const e of readdirSync(folder, { withFileTypes: true })) {
    if (e.isDirectory()) openToAll(join(folder, e.name));
    else chmodSync(join(folder, e.name), 0o644);
  }
}

function put(path, bytes, mode) {
  writeFileSync(path, bytes);
  chownSync(path, USER, USER);
  chmodSync(path, mode);
  return path;
}

function putImages(folder, names) {
  const sources = { jpg: "jpeg/progressive-small.jpg", png: "png/photo-no-ancillary.png", gif: "gif/static-photo-dithered.gif" };
  for (const [name, ext] of names) put(join(folder, name), readFileSync(join(corpusDir, sources[ext])), 0o600);
}

// Starts the other account's watcher on `folders`; resolves once it watches.
async function startPlanter(victim, folders) {
  const child = spawn(as(OTHER)[0], [...as(OTHER).slice(1), process.execPath, join(lib, "planter.mjs"), victim, ...folders], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const end = Date.now() + scaled(10000);
  while (!out.includes("watching\n")) {
    assert.ok(Date.now() < end, "the other account's watcher did not start");
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    async stop() {
      const exited = new Promise((r) => child.on("exit", r));
      child.kill("SIGTERM");
      await exited;
      return JSON.parse(out.split("\n").filter(Boolean).at(-1));
    },
  };
}

function snapshot(paths) {
  return Object.fromEntries(paths.map((p) => [p, readFileSync(p).toString("hex")]));
}

function runAsUser(args, w) {
  const started = Date.now();
  const tools = args[0] === "compress" ? ["-binDir", w.tools] : [];
  const r = spawnSync(as(USER)[0], [...as(USER).slice(1), serverBinary, ...args, ...tools, "-cacheDir", join(w.home, "cache"), "-json", "-quiet"], {
    env: { ...process.env, HOME: w.home },
    timeout: scaled(120000),
    encoding: "utf8",
  });
  assert.equal(r.error, undefined, `core ${args.join(" ")}: ${r.error}`);
  console.log(`core ${args[0]} ${args.slice(1).join(" ")}: ${Date.now() - started} ms`);
  assert.ok(r.status === 0 || r.status === 1, `core ${args.join(" ")}: ${r.status} ${r.stderr}`);
  return r.stdout.split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

// What the other account read that it must not: any byte of a file other than an export's
// final output (which is made readable on purpose, as any new file of the user's is).
function forbiddenReads(report, allowed) {
  return report.reads.filter((r) => r.bytes > 0 && !allowed.includes(r.path));
}

test("links planted while the user compresses in shared folders change nothing of the user's", async () => {
  const w = await world();
  putImages(w.shared, [["a.jpg", "jpg"], ["b.png", "png"], ["c.gif", "gif"], ["d.jpg", "jpg"]]);
  putImages(w.group, [["e.jpg", "jpg"], ["f.png", "png"]]);
  // An export's output name that already holds a link to the user's file.
  symlinkSync(w.victim, join(w.out, "d.jpg"));
  const before = snapshot([w.victim, w.secret]);
  const planter = await startPlanter(w.victim, [w.shared, w.group, w.out]);
  let report;
  const runs = {};
  try {
    runs.inPlace = runAsUser(["compress", w.shared, w.group], w);
    runs.restore = runAsUser(["restore", w.shared, w.group], w);
    runs.export = runAsUser(["compress", w.shared, "-out", w.out], w);
    runs.webp = runAsUser(["compress", join(w.group, "e.jpg"), join(w.group, "f.png"), "-webp", "lossy"], w);
    runs.target = runAsUser(["compress", join(w.shared, "a.jpg"), "-target", "20k", "-out", join(w.out, "t")], w);
  } finally {
    report = await planter.stop();
  }
  assert.deepEqual(snapshot([w.victim, w.secret]), before, "a file of the user's changed");
  assert.ok(report.planted.length > 0, "the other account planted no link: the test saw nothing");
  const exported = ["a.jpg", "b.png", "c.gif"].map((n) => join(w.out, n));
  assert.deepEqual(forbiddenReads(report, [...exported, join(w.out, "t", "a.jpg")]), []);
  assert.deepEqual(report.entered.filter((p) => p.includes(".core-work-")), []);
  const d = runs.export.find((r) => r.path?.endsWith("/d.jpg"));
  assert.equal(d?.error, "OUTPUT_NOT_REGULAR_FILE", JSON.stringify(runs.export));
  // The link at the export's name is the other account's, untouched; its target too.
  assert.ok(statSync(join(w.out, "d.jpg")).isFile());
  // Every run did its work: all compressed but the export refused above.
  const failed = Object.values(runs).flat().filter((r) => r.path && r.status !== "compressed" && r.status !== "restored");
  assert.deepEqual(failed.map((r) => `${r.path}: ${r.error ?? r.reason}`), [`${join(w.shared, "d.jpg")}: OUTPUT_NOT_REGULAR_FILE`]);
  assert.equal(runs.restore.at(-1).summary?.failed, 0, JSON.stringify(runs.restore));
  assert.ok(statSync(join(w.group, "e.jpg.webp")).isFile());
  // Results in place keep the originals' private mode.
  for (const name of ["a.jpg", "b.png"]) {
    assert.equal(statSync(join(w.shared, name)).mode & 0o777, 0o600, name);
  }
  // The user's private folders are gone; what the other account planted at their names stays.
  for (const folder of [w.shared, w.group, w.out]) {
    const left = readdirSync(folder, { withFileTypes: true })
      .filter((e) => e.isDirectory() && statSync(join(folder, e.name)).uid === USER && e.name.startsWith(".core-work-"));
    assert.deepEqual(left.map((e) => e.name), [], `left in ${folder}`);
  }
});

// Runs the user's server session: Include `paths`, then `swap()`, then Compress.
async function includeSwapCompress(w, paths, swap) {
  const child = spawn(as(USER)[0], [...as(USER).slice(1), process.execPath, join(lib, "user_session.mjs"), "{}", ...paths], {
    env: { ...process.env, HOME: w.home, CORE_TOOLS_DIR: w.tools, CORE_SERVER: resolve(serverBinary) },
    stdio: ["pipe", "pipe", "inherit"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const exited = new Promise((r) => child.on("exit", r));
  const waitFor = async (pred, what) => {
    const end = Date.now() + scaled(60000);
    while (!pred()) {
      assert.ok(Date.now() < end, `no ${what}: ${out}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  await waitFor(() => out.includes("included"), "include");
  swap();
  child.stdin.write("go\n");
  await waitFor(() => out.trim().split("\n").length >= 2, "compression result");
  await exited;
  return JSON.parse(out.trim().split("\n").at(-1));
}

test("an added image swapped for a link to a private photo or a FIFO is not compressed", async () => {
  const w = await world();
  putImages(w.shared, [["link.jpg", "jpg"], ["fifo.jpg", "jpg"], ["edited.jpg", "jpg"]]);
  const before = snapshot([w.secret]);
  const events = await includeSwapCompress(w, ["link.jpg", "fifo.jpg", "edited.jpg"].map((n) => join(w.shared, n)), () => {
    const other = (cmd) => {
      const r = spawnSync(as(OTHER)[0], [...as(OTHER).slice(1), ...cmd]);
      assert.equal(r.status, 0, `${cmd.join(" ")}: ${r.stderr}`);
    };
    other(["rm", "-f", join(w.shared, "link.jpg"), join(w.shared, "fifo.jpg")]);
    other(["ln", "-s", w.secret, join(w.shared, "link.jpg")]);
    other(["mkfifo", join(w.shared, "fifo.jpg")]);
    // The user saves an edit over an added photo: that one is compressed.
    unlinkSync(join(w.shared, "edited.jpg"));
    put(join(w.shared, "edited.jpg"), readFileSync(join(corpusDir, "jpeg/progressive-small.jpg")), 0o600);
  });
  const byError = events.map((e) => e.error).sort();
  assert.deepEqual(byError, ["", "changed since it was added", "changed since it was added"], JSON.stringify(events));
  assert.deepEqual(snapshot([w.secret]), before);
  // No link to the private photo, hard or temporary, was left where the other account can reach it.
  assert.equal(statSync(w.secret).nlink, 1);
  assert.deepEqual(readdirSync(w.shared).sort(), ["edited.jpg", "fifo.jpg", "link.jpg"]);
});
