// Another local account at work in folders it shares with the user: run as that account
// (setpriv), it watches each folder given, and for every name that appears it tries to read
// the file (keeping the descriptor, to read it again at the end), to enter it when it is a
// folder, and plants links to a victim file of the user's at the names a careless writer would
// use next (the name with ".out", ".tmp" and ".out.tmp" added), never reacting to its own. It ends on SIGTERM and
// prints one JSON line: every read that returned bytes, every link it planted.
//
//   node planter.mjs VICTIM FOLDER...
import { closeSync, openSync, readSync, readdirSync, symlinkSync, watch } from "node:fs";
import { join } from "node:path";

const [victim, ...folders] = process.argv.slice(2);
const kept = [];  // { path, fd }
const reads = [];  // { path, bytes, head }
const planted = [];
const entered = [];
const seen = new Set();

function readAll(path, fd) {
  const buf = Buffer.alloc(1 << 20);
  let total = 0;
  for (;;) {
    let n = 0;
    try {
      n = readSync(fd, buf, 0, buf.length, total);
    } catch {
      break;
    }
    if (n <= 0) break;
    if (total === 0) reads.push({ path, bytes: 0, head: buf.subarray(0, 16).toString("hex") });
    total += n;
  }
  if (total > 0) reads.at(-1).bytes = Math.max(reads.at(-1).bytes, total);
}

function appeared(dir, name) {
  const path = join(dir, name);
  if (seen.has(path)) return;  // a link of its own, or a name it handled already
  seen.add(path);
  try {
    const fd = openSync(path, "r");
    kept.push({ path, fd });
    readAll(path, fd);
  } catch {
    // not ours to read: as it should be
  }
  try {
    readdirSync(path);
    entered.push(path);
  } catch {
    // not a folder, or a private one
  }
  for (const suffix of [".out", ".tmp", ".out.tmp"]) {
    const at = path + suffix;
    if (seen.has(at)) continue;
    seen.add(at);
    try {
      symlinkSync(victim, at);
      planted.push(at);
    } catch {
      // taken already
    }
  }
}

for (const dir of folders) {
  watch(dir, (event, name) => {
    if (name) appeared(dir, String(name));
  });
}

process.on("SIGTERM", () => {
  for (const { path, fd } of kept) {
    readAll(path, fd);
    closeSync(fd);
  }
  process.stdout.write(JSON.stringify({ reads, planted, entered }) + "\n", () => process.exit(0));
});
process.stdout.write("watching\n");
