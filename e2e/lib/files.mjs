// Temporary folders and the files below a folder, for the end-to-end tests.
//
//   const dir = await tempFolder("out")   a new empty folder (core-e2e-out-XXXXXX) under the
//                                          system's temporary folder
//   await filePaths(dir)                  every entry below dir that is not a folder, by full path
//   await fileContents(dir)               the same entries' bytes, by path relative to dir
//
// Importing this module registers one hook that removes every folder tempFolder made once the
// test file's last test has ended: a test never removes its own.
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";

const made = [];
after(async () => {
  for (const dir of made.splice(0)) await rm(dir, { recursive: true, force: true });
});

// A new empty folder named after `prefix`, removed after the test file's last test.
export async function tempFolder(prefix) {
  const dir = await mkdtemp(join(tmpdir(), `core-e2e-${prefix}-`));
  made.push(dir);
  return dir;
}

// Full paths of every entry below `dir` that is not a folder; [] when `dir` does not exist.
export async function filePaths(dir) {
  let entries;
  try {
    entries = await readdir(dir, { recursive: true, withFileTypes: true });
  } catch (e) {
    if (e.code === "ENOENT") return [];
    throw e;
  }
  // Node 18 and 20 name the entry's folder `path`, later versions `parentPath`.
  return entries.filter((e) => !e.isDirectory()).map((e) => join(e.path ?? e.parentPath, e.name));
}

// The bytes of every entry below `dir` that is not a folder, by path relative to `dir`.
export async function fileContents(dir) {
  const out = {};
  for (const full of await filePaths(dir)) out[full.slice(dir.length + 1)] = await readFile(full);
  return out;
}
