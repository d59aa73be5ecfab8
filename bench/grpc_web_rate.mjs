// Unary gRPC-Web call rate of the server against a Connect-for-Node gRPC-Web server
// (grpc_web_peer.mjs), both loaded by the same wrk script (grpc_web_unary.lua: the same
// 5-byte call, 16 keep-alive connections) in one run. The rounds alternate between the two,
// so load from elsewhere on the machine falls on both; the medians give the ratio.
//
//   node bench/grpc_web_rate.mjs      (ROUNDS, SECONDS and CORE_SERVER may be set)
//
// Needs wrk, the built server (build/default/bin/core) and e2e/node_modules.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const benchDir = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(benchDir, "..");
const serverBinary = process.env.CORE_SERVER ?? join(repoRoot, "build", "default", "bin", "core");
const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 5);
const connections = 16;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

// One Remove call; true when it is answered with a message and grpc-status 0.
async function callOnce(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/Service/Remove`, {
      method: "POST",
      headers: { "Content-Type": "application/grpc-web+proto", "X-Grpc-Web": "1" },
      body: new Uint8Array(5),
    });
    const body = Buffer.from(await res.arrayBuffer());
    return res.status === 200 && body[0] === 0 && /grpc-status: ?0\r\n/.test(body.toString("latin1"));
  } catch {
    return false;
  }
}

async function waitAnswering(name, port) {
  for (let i = 0; i < 200; ++i) {
    if (await callOnce(port)) return;
    await sleep(50);
  }
  throw new Error(`${name} does not answer the call on port ${port}`);
}

async function wrk(port) {
  const { stdout } = await promisify(execFile)("wrk", [
    "-t2", `-c${connections}`, `-d${seconds}s`, "--latency",
    "-s", join(benchDir, "grpc_web_unary.lua"), `http://127.0.0.1:${port}`,
  ]);
  const rate = Number(/Requests\/sec:\s+([\d.]+)/.exec(stdout)?.[1]);
  const median = /50%\s+(\S+)/.exec(stdout)?.[1];
  const bad = Number(/bad answers: (\d+)/.exec(stdout)?.[1]);
  const errors = /Socket errors:.*/.exec(stdout)?.[0];
  if (!(rate > 0) || Number.isNaN(bad)) throw new Error(`wrk printed no rate:\n${stdout}`);
  return { rate, median, bad, errors };
}

const medianOf = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const cacheDir = mkdtempSync(join(tmpdir(), "core-bench-cache-"));
const children = [];
try {
  const oursPort = await freePort();
  children.push(spawn(serverBinary, ["-port", String(oursPort), "-cacheDir", cacheDir], {
    stdio: "ignore",
  }));
  const peerPort = await freePort();
  children.push(spawn(process.execPath, [join(benchDir, "grpc_web_peer.mjs"), String(peerPort)], {
    stdio: "ignore",
  }));
  await waitAnswering("our server", oursPort);
  await waitAnswering("the Connect-for-Node peer", peerPort);

  const sides = { ours: { port: oursPort, runs: [] }, connect_node: { port: peerPort, runs: [] } };
  for (let i = 0; i < rounds; ++i) {
    const order = i % 2 === 0 ? ["ours", "connect_node"] : ["connect_node", "ours"];
    for (const name of order) {
      const run = await wrk(sides[name].port);
      sides[name].runs.push(run);
      console.log(`round ${i + 1} ${name}: ${run.rate.toFixed(0)} calls/s, median ${run.median}` +
        (run.bad ? `, ${run.bad} BAD ANSWERS` : "") + (run.errors ? `, ${run.errors}` : ""));
    }
  }
  const bad = Object.values(sides).reduce((n, side) => n + side.runs.reduce((m, r) => m + r.bad, 0), 0);
  if (bad > 0) throw new Error(`${bad} answers were not a success: the rates do not count`);
  const ours = medianOf(sides.ours.runs.map((r) => r.rate));
  const peer = medianOf(sides.connect_node.runs.map((r) => r.rate));
  console.log(`median calls/s: ours ${ours.toFixed(0)}, connect-node ${peer.toFixed(0)}`);
  console.log(`ratio (ours / connect-node, higher is better): ${(ours / peer).toFixed(1)}`);
} finally {
  for (const child of children) child.kill("SIGKILL");
  rmSync(cacheDir, { recursive: true, force: true });
}
