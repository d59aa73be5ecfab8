// The gRPC-Web layer seen from the wire: binary and text modes, trailers-only answers, the
// message size limit, undecodable requests and the cross-origin headers of its answers.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";

import { call, decodeText, frame, parseFrames, textBody } from "./lib/grpc_web.mjs";
import { startServer } from "./lib/server.mjs";

const MAX = 4194304;

let server;
before(async () => {
  server = await startServer();
});
after(() => server?.stop());

function assertCrossOrigin(res) {
  assert.equal(res.headers["access-control-allow-origin"], "*");
  assert.equal(res.headers["access-control-allow-headers"], "*");
  assert.equal(res.headers.vary, "Origin");
  const exposed = res.headers["access-control-expose-headers"].split(", ").map((h) => h.toLowerCase());
  for (const name of ["content-type", "grpc-status", "vary"]) {
    if (res.headers[name] !== undefined) assert.ok(exposed.includes(name), `${name} in ${exposed}`);
  }
  assert.equal(res.headers["access-control-allow-credentials"], undefined);
}

test("an unknown method answers HTTP 200 with grpc-status 12 in both modes", async () => {
  const cases = [
    { contentType: "application/grpc-web", body: frame(Buffer.alloc(0)) },
    { contentType: "application/grpc-web+proto", body: frame(Buffer.alloc(0)) },
    { contentType: "application/grpc-web-text", body: textBody(Buffer.alloc(0)) },
    { contentType: "application/grpc-web-text+proto", body: textBody(Buffer.alloc(0)) },
  ];
  for (const path of ["/Service/NoSuchMethod", "/Other/SubscribeTick"]) {
    for (const c of cases) {
      const res = await call(server, path, c);
      assert.equal(res.status, 200, c.contentType);
      assert.equal(res.headers["grpc-status"], "12", c.contentType);
      assert.equal(res.headers["content-type"], c.contentType);
      assert.equal(res.body.length, 0);
      assertCrossOrigin(res);
    }
  }
});

test("the task calls are served: empty requests answer status 0, CompressSync of no path 2", async () => {
  const cases = [
    ["Compress", "0"],
    ["Restore", "0"],
    ["Remove", "0"],
    ["Include", "0"],
    ["CompressSync", "2"],
  ];
  for (const [name, status] of cases) {
    const res = await call(server, `/Service/${name}`, {
      contentType: "application/grpc-web",
      body: frame(Buffer.alloc(0)),
    });
    const { messages, trailer } = parseFrames(res.body);
    assert.equal(trailer?.["grpc-status"] ?? res.headers["grpc-status"], status, name);
    assert.equal(messages.length, status === "0" ? 1 : 0, name);
  }
});

test("a message over 4194304 bytes is refused with grpc-status 8", async () => {
  const over = Buffer.alloc(MAX + 1);
  const cases = [
    { contentType: "application/grpc-web", body: frame(over) },
    { contentType: "application/grpc-web-text", body: textBody(over) },
    // Beyond the server's body limit: refused before it is read.
    { contentType: "application/grpc-web", body: frame(Buffer.alloc(9 << 20)) },
  ];
  for (const c of cases) {
    const res = await call(server, "/Service/SubscribeTick", c);
    assert.equal(res.status, 200);
    assert.equal(res.headers["grpc-status"], "8", `${c.contentType} ${c.body.length}`);
    assertCrossOrigin(res);
  }
});

test("undecodable requests get grpc-status 13", async () => {
  const cases = [
    { what: "broken base64", contentType: "application/grpc-web-text", body: "AAAA*AAA" },
    { what: "frame cut short", contentType: "application/grpc-web", body: frame(Buffer.from([8, 1])).subarray(0, 6) },
    { what: "no message", contentType: "application/grpc-web", body: "" },
    { what: "not protobuf", contentType: "application/grpc-web", body: frame(Buffer.from([0x0a, 0x05])) },
  ];
  for (const c of cases) {
    const res = await call(server, "/Service/SubscribeTick", c);
    assert.equal(res.status, 200, c.what);
    assert.equal(res.headers["grpc-status"], "13", c.what);
    assert.ok(res.headers["grpc-message"], c.what);
  }
});

// Streams the call until the first message has arrived, then hangs up.
function firstFrame(path, contentType, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: server.port, path, method: "POST", agent: false,
        headers: { "content-type": contentType } },
      (res) => {
        let data = Buffer.alloc(0);
        res.on("data", (chunk) => {
          data = Buffer.concat([data, chunk]);
          const bytes = contentType.includes("text") ? decodeText(data.toString("latin1")) : data;
          if (bytes.length >= 5 && bytes.length >= 5 + bytes.readUInt32BE(1)) {
            req.destroy();
            resolve({ res, data, bytes });
          }
        });
        res.on("error", () => {});
      },
    );
    req.on("error", (e) => (e.code === "ECONNRESET" ? null : reject(e)));
    req.end(body);
  });
}

test("a message of exactly 4194304 bytes gets through, in both modes", async () => {
  // Field 15 (unknown to EmptyRequest, so skipped) filling the message to the limit.
  const payload = Buffer.alloc(MAX);
  payload[0] = 0x7a; // field 15, length-delimited
  const lengthBytes = [0xfb, 0xff, 0xff, 0x01]; // 4194299 as a varint
  lengthBytes.forEach((b, i) => (payload[1 + i] = b));
  assert.equal(1 + lengthBytes.length + 4194299, MAX);
  for (const [contentType, body] of [
    ["application/grpc-web", frame(payload)],
    ["application/grpc-web-text", textBody(payload)],
  ]) {
    const { res, bytes } = await firstFrame("/Service/SubscribeTick", contentType, body);
    assert.equal(res.statusCode, 200);
    assert.equal(res.headers["content-type"], contentType);
    assert.equal(res.headers["grpc-status"], undefined);
    const { messages } = parseFrames(bytes.subarray(0, 5 + bytes.readUInt32BE(1)));
    assert.equal(messages.length, 1); // the first Tick
  }
});

test("a text-mode stream answers base64 pieces that decode to message frames", async () => {
  const { res, data } = await firstFrame(
    "/Service/SubscribeTick",
    "application/grpc-web-text",
    textBody(Buffer.alloc(0)),
  );
  assert.equal(res.headers["content-type"], "application/grpc-web-text");
  assert.match(data.toString("latin1"), /^[A-Za-z0-9+/]+=*$/);
  const { messages, trailer } = parseFrames(decodeText(data.toString("latin1")));
  assert.equal(messages.length, 1);
  assert.equal(trailer, null);
  // Tick.timestamp is field 1, a varint of the server's clock in seconds.
  assert.equal(messages[0][0], 0x08);
  assertCrossOrigin(res);
});
