// A folder that Include cannot enter (here: deeper than a path may be long) is reported once
// and passed over; the images after it in the same root are still found.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";

import { loadSchema } from "./lib/schema.mjs";
import { startServer } from "./lib/server.mjs";
import { client, imageFolder, include } from "./lib/tasks.mjs";

const run = promisify(execFile);

test("a folder that cannot be entered is one warning and the walk goes on", async () => {
  const schema = await loadSchema();
  const server = await startServer();
  const dir = await imageFolder({
    "a.jpg": "jpeg/progressive-small.jpg",
    "m/x.jpg": "jpeg/progressive-small.jpg",
    "z.jpg": "jpeg/progressive-small.jpg",
  });
  // Twenty levels of 250-byte names, made one relative step at a time: no path names the
  // last of them within the system's limit.
  const name = "d".repeat(250);
  const script = 'cd "$1" && mkdir deep && cd deep && for i in $(seq 20); do mkdir "$2" && cd "$2"; done';
  await run("bash", ["-c", script, "-", dir, name]);
  try {
    const { final } = await include(client(server, schema), [dir]);
    const found = final.images.map((i) => i.path.slice(dir.length + 1)).sort();
    assert.deepEqual(found, ["a.jpg", "m/x.jpg", "z.jpg"]);
    await server.waitForOutput(/include: cannot enter/);
    const lines = server.stdout().split("\n").filter((l) => l.includes("include: cannot enter"));
    assert.equal(lines.length, 1, lines.join("\n"));
    assert.match(lines[0], /WARN.*include: cannot enter (\S+): File name too long/);
    assert.ok(lines[0].includes(`${dir}/deep/${name}/${name}`), lines[0].slice(0, 300));
  } finally {
    await server.stop();
    await run("rm", ["-rf", `${dir}/deep`]);
  }
});
