// The server's memory under large answers and large requests, against its own idle size,
// from one run:
//
//   serving a 1 GB original: the peak resident size (VmHWM) while GET /image/:id/original
//     streams a 1 GB file to a client that reads it all (goal: under 30 MB);
//   a burst of large requests: 40 connections at once, each posting a 7 MB gRPC-Web body,
//     then the resident size (VmRSS) once they are answered and again once they have closed,
//     against the idle size measured before (goal: back within 10 MB of idle).
//
//   node bench/memory.mjs      (CORE_SERVER may name the server binary)
//
// Uses the end-to-end harness and client (e2e/lib, e2e/node_modules).
import { readFileSync } from "node:fs";
import { mkdtemp, open, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { loadSchema } from "../e2e/lib/schema.mjs";
import { startServer } from "../e2e/lib/server.mjs";
import { client, include, previewUrl } from "../e2e/lib/tasks.mjs";

const MB = 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
function statusBytes(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
  return Number(line[1]) * 1024;
}

// Reads the whole answer of `url` and returns its length.
function download(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let length = 0;
        res.on("data", (chunk) => (length += chunk.length));
        res.on("end", () => resolve({ status: res.statusCode, length }));
        res.on("error", reject);
      })
      .on("error", reject);
  });
}

// One POST of `body` on a connection of its own, answered and, with `close`, closed.
function post(port, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path: "/Service/Remove",
        agent: false,
        headers: { "Content-Type": "application/grpc-web+proto", "Content-Length": body.length },
      },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const fmt = (bytes) => `${(bytes / MB).toFixed(1)} MB`;

const server = await startServer();
const pid = server.process.pid;
const work = await mkdtemp(join(tmpdir(), "core-bench-memory-"));
try {
  const schema = await loadSchema();
  const c = client(server, schema);

  // The 1 GB file: sparse, so making it costs no disk; reading it still moves every byte.
  const big = join(work, "big.jpg");
  const handle = await open(big, "w");
  await handle.truncate(1024 * MB);
  await handle.close();
  const { final } = await include(c, [big]);
  const id = final.images[0].id;

  await sleep(500);
  const idle = statusBytes(pid, "VmRSS");
  const { status, length } = await download(previewUrl(server, id, "original"));
  if (status !== 200 || length !== 1024 * MB) throw new Error(`download: ${status}, ${length} bytes`);
  const peak = statusBytes(pid, "VmHWM");
  console.log(`idle ${fmt(idle)}; serving a 1 GB original: peak ${fmt(peak)} (goal < 30 MB)`);

  // 7 MB of one frame; the message does not decode, so each call ends at once with an error
  // status, after its whole body has been read.
  const body = Buffer.alloc(7 * MB, 0xff);
  body[0] = 0;
  body.writeUInt32BE(body.length - 5, 1);
  await sleep(500);
  const before = statusBytes(pid, "VmRSS");
  const answers = await Promise.all(Array.from({ length: 40 }, () => post(server.port, body)));
  if (answers.some((s) => s !== 200)) throw new Error(`burst answers: ${answers}`);
  await sleep(1000);
  const after = statusBytes(pid, "VmRSS");
  console.log(
    `burst of 40 x 7 MB: idle ${fmt(before)}, after ${fmt(after)}: ` +
      `${fmt(after - before)} above idle (goal within 10 MB)`,
  );
} finally {
  await server.stop();
  await rm(work, { recursive: true, force: true });
}
