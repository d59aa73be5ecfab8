// Outside text in the server's output: a file name holding a line break, a terminal sequence
// and characters that reorder or break the text around them, imported, compressed and removed
// through the real server, appears in its output only escaped, so it can neither forge a line
// nor drive or mislead the terminal that runs the server.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { test } from "node:test";

import { loadSchema } from "./lib/schema.mjs";
import { startServer } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";

// U+202E would show the rest reversed ("gpj.exe" as "exe.jpg"); U+2066 opens an isolate,
// U+2028 breaks the line in viewers that honour it.
const hostile = "a\nINFO forged line\x1b[2J\u202egpj.exe\u2066\u2028.jpg";
const escaped =
  "a\\nINFO forged line\\x1b[2J\\xe2\\x80\\xaegpj.exe\\xe2\\x81\\xa6\\xe2\\x80\\xa8.jpg";

test("a hostile file name is written escaped on one line", async () => {
  const schema = await loadSchema();
  const server = await startServer();
  try {
    const dir = await imageFolder({ [hostile]: "jpeg/camera-canon40d-exifthumb-icc.jpg" });
    const c = client(server, schema);
    const { final } = await include(c, [dir]);
    const ids = final.images.map((i) => i.id);
    assert.equal(ids.length, 1);
    const progress = await openProgress(c);
    await mkdir(`${dir}/out`);
    await c.compress({ ids, options: { outputDir: `${dir}/out` } });
    await progress.waitFor(endedAll(ids));
    await progress.close();
    assert.equal(progress.events.at(-1).status, 1, "the compression succeeded");
    await c.remove({ ids });

    const out = server.stdout();
    assert.ok(out.includes(escaped), `the name is logged escaped:\n${out}`);
    assert.ok(!out.includes("\x1b[2J"), "no terminal sequence of the name reaches the output");
    for (const c of ["\u202e", "\u2066", "\u2028"]) {
      assert.ok(!out.includes(c), `U+${c.codePointAt(0).toString(16)} reaches the output`);
    }
    for (const line of out.split("\n")) {
      assert.ok(!line.startsWith("INFO forged"), `a forged line: ${JSON.stringify(line)}`);
    }
  } finally {
    await server.stop();
  }
});
