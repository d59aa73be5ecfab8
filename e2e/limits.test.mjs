// Limits that keep one user's runaway or slow clients from exhausting the server: request
// bodies share one memory budget, so many connections that each send half of a large body
// cost at most that budget plus a little per connection, and the server goes on answering.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { call } from "./lib/grpc_web.mjs";
import { startServer } from "./lib/server.mjs";
import { scaled } from "./lib/time.mjs";

const MiB = 1 << 20;
const kBodyBudget = 32 * MiB;

let server;
before(async () => {
  server = await startServer();
});
after(() => server?.stop());

async function residentBytes(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]) * 1024;
}

test("40 clients each sending half of an 8 MiB body cost at most the body budget plus 10 MiB", async (t) => {
  for (let i = 0; i < 3; i++) assert.equal((await call(server, "/info", { method: "GET" })).status, 200);
  const idle = await residentBytes(server.process.pid);

  const length = 8 * MiB;
  const half = Buffer.alloc(length / 2, 0x61);
  const sockets = [];
  try {
    for (let i = 0; i < 40; i++) {
      const socket = net.connect(server.port, "127.0.0.1");
      socket.on("error", () => {}); // the server may refuse a waiting body with 503 later
      socket.write(`POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${length}\r\n\r\n`);
      socket.write(half);
      sockets.push(socket);
    }
    // Let the server take in whatever it will, sampling its size meanwhile.
    let peak = 0;
    for (let i = 0; i < 30; i++) {
      await sleep(100);
      peak = Math.max(peak, await residentBytes(server.process.pid));
    }
    t.diagnostic(
      `idle ${(idle / MiB).toFixed(1)} MiB, peak with 40 half-sent bodies ${(peak / MiB).toFixed(1)} MiB, ` +
        `growth ${((peak - idle) / MiB).toFixed(1)} MiB`,
    );
    assert.ok(peak - idle <= kBodyBudget + 10 * MiB, `grew by ${((peak - idle) / MiB).toFixed(1)} MiB`);
    // Meanwhile the server answers as ever.
    assert.equal((await call(server, "/info", { method: "GET" })).status, 200);
  } finally {
    for (const socket of sockets) socket.destroy();
  }
});

test("300 streams at once are all served", async () => {
  const schemaBody = Buffer.from([0, 0, 0, 0, 0]); // one empty message frame
  const streams = [];
  try {
    const firstFrames = [];
    for (let i = 0; i < 300; i++) {
      firstFrames.push(
        new Promise((resolve, reject) => {
          const req = http.request(
            {
              host: "127.0.0.1",
              port: server.port,
              path: "/Service/SubscribeTick",
              method: "POST",
              headers: { "content-type": "application/grpc-web+proto", "x-grpc-web": "1" },
              agent: false,
            },
            (res) => {
              if (res.statusCode !== 200) reject(new Error(`status ${res.statusCode}`));
              res.once("data", () => resolve());
              res.on("error", () => {});
            },
          );
          req.on("error", reject);
          req.end(schemaBody);
          streams.push(req);
        }),
      );
    }
    await Promise.race([
      Promise.all(firstFrames),
      sleep(scaled(20000)).then(() => {
        throw new Error("not every stream got its first tick in 20 s");
      }),
    ]);
  } finally {
    for (const req of streams) req.destroy();
  }
});
