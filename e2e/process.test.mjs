// The process as the UI starts it: the command line, the debug switch, the start-up lines
// and a listener that cannot open.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";

import { runToExit, startServer } from "./lib/server.mjs";

test("-h and -help print the flag list on stderr and exit 2 without serving", async () => {
  for (const flag of ["-h", "-help", "--help"]) {
    const { code, stdout, stderr } = await runToExit({ args: [flag] });
    assert.equal(code, 2, flag);
    assert.equal(stdout, "", flag);
    for (const text of ["-port", "server port", "-binDir", "dir for image processing executables",
                        "-cacheDir", "dir for image backup and thumbnails"]) {
      assert.ok(stderr.includes(text), `${flag}: ${text}`);
    }
  }
});

test("a bad or unknown flag prints the error and the flag list, exit 2", async () => {
  const cases = [
    { args: ["-port", "x"], error: /"x"/ },
    { args: ["-port=8o8o"], error: /"8o8o"/ },
    { args: ["-nope"], error: /-nope/ },
    { args: ["-port"], error: /-port/ },
  ];
  for (const c of cases) {
    const { code, stdout, stderr } = await runToExit({ args: c.args });
    assert.equal(code, 2, c.args.join(" "));
    assert.equal(stdout, "");
    assert.match(stderr, c.error);
    assert.match(stderr, /dir for image backup and thumbnails/);
  }
});

test("a port that is taken gives one fatal line and exit 1", async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, "127.0.0.1", r));
  const { port } = blocker.address();
  try {
    const { code, stdout } = await runToExit({ args: ["-port", String(port)] });
    assert.equal(code, 1);
    const fatal = stdout.split("\n").filter((l) => l.includes("FATAL"));
    assert.equal(fatal.length, 1, stdout);
    assert.match(fatal[0], new RegExp(`127\\.0\\.0\\.1:${port}.*in use`, "i"));
  } finally {
    blocker.close();
  }
});

test("a port out of range gives one fatal line and exit 1", async () => {
  for (const port of ["-1", "65536"]) {
    const { code, stdout } = await runToExit({ args: ["-port", port] });
    assert.equal(code, 1, port);
    assert.equal(stdout.split("\n").filter((l) => l.includes("FATAL")).length, 1, stdout);
  }
});

test("start-up lines show the settings; kvz_debug=0 switches debug on", async (t) => {
  const cases = [
    { env: {}, debug: "false" },
    { env: { kvz_debug: "0" }, debug: "true" },
    { env: { kvz_debug: "" }, debug: "false" },
  ];
  for (const c of cases) {
    const server = await startServer({ env: c.env });
    try {
      await server.waitForOutput(/port=0/);
      const lines = server.stdout().split("\n").filter((l) => l.includes("INFO"));
      const texts = lines.slice(0, 5).map((l) => l.replace(/^.*\] /, "").trimEnd());
      assert.deepEqual(texts, [
        `Debug: ${c.debug}`,
        `CacheDir: ${server.cacheDir}`,
        `BinDir: ${server.binDir}`,
        "Server Starting...",
        "port=0",
      ]);
      // Debug mode lists the router's routes; release mode prints none of its own lines.
      assert.equal(/\[router\] GET \/info/.test(server.stdout()), c.debug === "true");
    } finally {
      await server.stop();
    }
  }
  t.diagnostic("the listener picked its own port for -port 0");
});
