// The HTTP front: /info, the router's 404 and 301, what reaches the gRPC-Web layer, the
// cross-origin headers and the loopback Host check.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, test } from "node:test";

import { call } from "./lib/grpc_web.mjs";
import { startServer } from "./lib/server.mjs";

let server;
before(async () => {
  server = await startServer();
});
after(() => server?.stop());

// One request written by hand, for heads no client library sends (no Host at all).
// Sends `text` and reads until the server closes. The write side stays open, as a browser's
// does: a client that half-closes before the server has accepted it shows a socket that is no
// longer established, which the server's owner check refuses (it fails closed).
function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => socket.write(text));
    let data = "";
    socket.setEncoding("latin1").on("data", (d) => (data += d));
    socket.on("end", () => {
      socket.destroy();
      resolve(data);
    });
    socket.on("error", reject);
  });
}

test("GET /info answers {\"ack\":true} as JSON, without cross-origin headers", async () => {
  const res = await call(server, "/info", { method: "GET" });
  assert.equal(res.status, 200);
  assert.equal(res.headers["content-type"], "application/json; charset=utf-8");
  assert.deepEqual(JSON.parse(res.body), { ack: true });
  assert.equal(res.body.toString(), '{"ack":true}');
  for (const h of ["access-control-allow-origin", "access-control-allow-headers", "vary"]) {
    assert.equal(res.headers[h], undefined, h);
  }
});

test("the router answers 404 \"404 page not found\" for everything it does not route", async () => {
  const cases = [
    { method: "GET", path: "/nope" },
    { method: "GET", path: "/index.html" },
    { method: "POST", path: "/info" },
    // A preflight and a plain gRPC call are not gRPC-Web calls.
    {
      method: "OPTIONS",
      path: "/Service/Compress",
      headers: {
        origin: "http://localhost:3000",
        "access-control-request-method": "POST",
        "access-control-request-headers": "content-type,x-grpc-web",
      },
    },
    { method: "POST", path: "/Service/Compress", contentType: "application/grpc" },
    { method: "GET", path: "/Service/SubscribeTick", contentType: "application/grpc-web" },
  ];
  for (const c of cases) {
    const res = await call(server, c.path, { ...c, body: c.method === "POST" ? "\0\0\0\0\0" : "" });
    const what = `${c.method} ${c.path} ${c.contentType ?? ""}`;
    assert.equal(res.status, 404, what);
    assert.equal(res.body.toString(), "404 page not found", what);
    assert.equal(res.headers["access-control-allow-origin"], undefined, what);
  }
});

test("a trailing slash is redirected to the route with 301", async () => {
  const res = await call(server, "/info/", { method: "GET" });
  assert.equal(res.status, 301);
  assert.equal(res.headers.location, "/info");
  const followed = await fetch(`${server.baseUrl}/info/`);
  assert.equal(followed.status, 200);
  assert.deepEqual(await followed.json(), { ack: true });
});

test("every router request gets a log line with status, address, method and path", async () => {
  await call(server, "/logged-path", { method: "GET" });
  const line = await server.waitForOutput(/^.*\| 404 \|.*127\.0\.0\.1 \| GET \/logged-path$/m);
  assert.match(line[0], /\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
});

test("a Host other than the loopback is refused with 403, gRPC-Web calls included", async () => {
  const cases = [
    { host: "evil.example", status: 403 },
    { host: "evil.example:8080", status: 403 },
    { host: "127.0.0.1.evil.example", status: 403 },
    { host: `localhost:${server.port}`, status: 200 },
    { host: "LOCALHOST", status: 200 },
    { host: `127.0.0.1:${server.port}`, status: 200 },
    { host: "[::1]:1", status: 200 },
  ];
  for (const c of cases) {
    const res = await call(server, "/info", { method: "GET", headers: { host: c.host } });
    assert.equal(res.status, c.status, c.host);
  }
  const rpc = await call(server, "/Service/SubscribeTick", {
    contentType: "application/grpc-web",
    body: Buffer.alloc(5),
    headers: { host: "evil.example" },
  });
  assert.equal(rpc.status, 403);
  assert.equal(rpc.headers["grpc-status"], undefined);

  const noHost = await rawRequest(server.port, "GET /info HTTP/1.0\r\n\r\n");
  assert.match(noHost, /^HTTP\/1\.0 200 OK\r\n/);
  assert.match(noHost, /\{"ack":true\}$/);
});

test("keep-alive: one connection carries several requests", async () => {
  const text =
    "GET /info HTTP/1.1\r\nHost: localhost\r\n\r\n" +
    "GET /nope HTTP/1.1\r\nHost: localhost\r\n\r\n" +
    "GET /info HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const answer = await rawRequest(server.port, text);
  const statuses = [...answer.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => m[1]);
  assert.deepEqual(statuses, ["200", "404", "200"]);
});
