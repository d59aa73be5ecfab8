// The listener as another local account meets it: it cannot stall the user's server with a
// flood of connections, nor take the user's "localhost" by listening on [::1] at the same
// port. And the user's own clients are served however the kernel hands them over: through an
// IPv6 socket carrying the IPv4 address, half-closed right after sending, or over [::1].
// Switching accounts needs root: without it these tests fail, so a run that could not check
// them never passes as if it had.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer, connect } from "node:net";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { infoOnce, startFlood } from "./lib/flood.mjs";
import { startServer } from "./lib/server.mjs";
import { scaled } from "./lib/time.mjs";

const kOtherAccount = 65534;

let server;
before(async () => {
  server = await startServer();
});
after(() => server?.stop());

// Sends `request` to `host`:`port` from this process and gives back all that came, once the
// server has closed. `halfClose`: the write side is closed right after the request.
function exchange({ host = "127.0.0.1", port = server.port, request, halfClose = false }) {
  return new Promise((resolve, reject) => {
    let got = "";
    const socket = connect({ host, port }, () => {
      if (halfClose) socket.end(request);
      else socket.write(request);
    });
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer from ${host}:${port} in time; got ${JSON.stringify(got)}`));
    }, scaled(10000));
    socket.setEncoding("latin1");
    socket.on("data", (d) => (got += d));
    socket.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    socket.on("close", () => {
      clearTimeout(timer);
      resolve(got);
    });
  });
}

const info = (host) =>
  `GET /info HTTP/1.1\r\nHost: ${host}:${server.port}\r\nConnection: close\r\n\r\n`;

// Runs `script` with node as another account and gives back its standard output; the
// promise's `child` is the process (its standard input is a pipe).
function asOtherAccount(script, ...args) {
  const argv = [
    `--reuid=${kOtherAccount}`,
    `--regid=${kOtherAccount}`,
    "--clear-groups",
    process.execPath,
    "-e",
    script,
    ...args,
  ];
  let child;
  const done = new Promise((resolve, reject) => {
    child = execFile("setpriv", argv, { cwd: "/" }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`setpriv: ${err.message} ${stderr}`));
      resolve(stdout.trim());
    });
  });
  done.child = child;
  return done;
}

test("this test runs as root, so that it can switch accounts", () => {
  assert.equal(process.getuid(), 0, "needs root to act as another account (setpriv)");
});

test("the user's own clients are served in every form the kernel gives them", async () => {
  const cases = [
    { what: "IPv4", host: "127.0.0.1", hostHeader: "127.0.0.1" },
    { what: "IPv4-mapped IPv6 socket", host: "::ffff:127.0.0.1", hostHeader: "127.0.0.1" },
    { what: "[::1]", host: "::1", hostHeader: "[::1]" },
    { what: "[::1] as localhost", host: "::1", hostHeader: "localhost" },
  ];
  for (const c of cases) {
    for (const halfClose of [false, true]) {
      const got = await exchange({ host: c.host, request: info(c.hostHeader), halfClose });
      assert.match(got, /^HTTP\/1\.1 200 OK\r\n/, `${c.what}, half-closed: ${halfClose}: ${got}`);
      assert.ok(got.endsWith('{"ack":true}'), `${c.what}: ${got}`);
    }
  }
  assert.doesNotMatch(server.stdout(), /refused/);
});

test("another account can neither take [::1] at the port nor be served there", async () => {
  const listenScript = `
const net = require("node:net");
const s = net.createServer();
s.on("error", (e) => { console.log(e.code); process.exit(0); });
s.listen(Number(process.argv[1]), "::1", () => { console.log("listening"); s.close(); });
`;
  assert.equal(await asOtherAccount(listenScript, String(server.port)), "EADDRINUSE");
  const connectScript = `
const net = require("node:net");
let got = 0;
const s = net.connect(Number(process.argv[1]), "::1", () => s.write(process.argv[2]));
s.on("data", (d) => (got += d.length));
s.on("close", () => console.log("closed " + got));
s.on("error", (e) => { console.log(e.code); process.exit(0); });
`;
  const refused = await asOtherAccount(connectScript, String(server.port), info("[::1]"));
  assert.ok(["closed 0", "ECONNRESET"].includes(refused), refused);
  await server.waitForOutput(new RegExp(`refused 1 connection\\(s\\) of user ${kOtherAccount}`));
});

// Before the server starts, another account holds [::1] at the port the server is given: the
// server warns once, naming the address, and serves on 127.0.0.1 all the same.
test("a taken [::1] is one warning; the IPv4 listener serves", async () => {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  const holdScript = `
const net = require("node:net");
const s = net.createServer();
s.listen(Number(process.argv[1]), "::1", () => console.log("listening"));
process.stdin.on("end", () => process.exit(0)).resume();
`;
  const holder = asOtherAccount(holdScript, String(port));
  // Until the holder listens.
  for (let i = 0; ; i++) {
    const taken = await new Promise((r) => {
      const s = connect(port, "::1", () => (s.destroy(), r(true)));
      s.on("error", () => r(false));
    });
    if (taken) break;
    assert.ok(i < scaled(250), "the other account's listener did not open");
    await sleep(20);
  }
  const second = await startServer({ port });
  try {
    const warn = await second.waitForOutput(/WARN.*listen \[::1\]:(\d+): bind: (.*)/);
    assert.equal(Number(warn[1]), port);
    const lines = second.stdout().split("\n").filter((l) => l.includes("listen [::1]"));
    assert.equal(lines.length, 1, lines.join("\n"));
    assert.doesNotMatch(second.stdout(), /FATAL/);
    const got = await exchange({ port, request: info("127.0.0.1") });
    assert.match(got, /^HTTP\/1\.1 200 OK\r\n/);
  } finally {
    await second.stop();
    holder.child.stdin.end();
  }
  assert.equal(await holder, "listening");
});

// Another account connects and closes as fast as it can for ten seconds; the user's /info,
// each on a fresh connection, is answered throughout and after. (How fast is a benchmark's
// question: bench/listener_flood.mjs.)
test("a flood of another account's connections does not stall the user's /info", async () => {
  const flood = startFlood(server.port, { seconds: 10, uid: kOtherAccount });
  let floodEnded = false;
  const made = flood.done.finally(() => (floodEnded = true));
  let during = 0;
  while (!floodEnded) {
    await infoOnce(server.port, scaled(5000));
    during++;
    await sleep(50);
  }
  const count = await made;
  assert.ok(count > 1000, `the flood made only ${count} connections`);
  assert.ok(during > 20, `only ${during} answers during the flood`);
  for (let i = 0; i < 5; i++) await infoOnce(server.port, scaled(5000));
  await server.waitForOutput(new RegExp(`refused \\d+ connection\\(s\\) of (user ${kOtherAccount}|a peer)`));
});
