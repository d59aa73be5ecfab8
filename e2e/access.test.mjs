// Who may use the server: only the account it runs as. Another local account gets its
// connections closed before a byte of any answer, on every route and call; the server's own
// account is served as ever. Switching accounts needs root: without it this test fails, so a
// run that could not check the refusal never passes as if it had.
// Also: a cross-origin preflight stays refused, which is what keeps other web pages out.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, test } from "node:test";

import { create, toBinary } from "@bufbuild/protobuf";

import { call, frame } from "./lib/grpc_web.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { startServer } from "./lib/server.mjs";
import { client, imageFolder, include } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

const kOtherAccount = 65534;

let server;
let schema;
let dir;
let imageId;
before(async () => {
  schema = await loadSchema();
  server = await startServer();
  dir = await imageFolder({ "a.jpg": "jpeg/progressive-small.jpg" });
  const { final } = await include(client(server, schema), [dir]);
  imageId = final.images[0].id;
});
after(() => server?.stop());

// Sends `request` on a fresh connection from a separate process, as `uid` when given, and
// reports what came back: { how: "end" | "close" | an error code | "timeout", bytes, head }.
const exchangeScript = `
const net = require("node:net");
const [port, request] = [Number(process.argv[1]), Buffer.from(process.argv[2], "base64")];
let got = Buffer.alloc(0);
const done = (how) => {
  console.log(JSON.stringify({ how, bytes: got.length, head: got.subarray(0, 200).toString("latin1") }));
  process.exit(0);
};
const socket = net.connect(port, "127.0.0.1", () => socket.write(request));
socket.on("data", (d) => (got = Buffer.concat([got, d])));
socket.on("end", () => done("end"));
socket.on("error", (e) => done(e.code));
setTimeout(() => done("timeout"), 10000);
`;

function exchange(request, uid) {
  const node = [process.execPath, "-e", exchangeScript, String(server.port), request.toString("base64")];
  const [cmd, ...args] =
    uid === undefined ? node : ["setpriv", `--reuid=${uid}`, `--regid=${uid}`, "--clear-groups", ...node];
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { cwd: "/" }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`${cmd}: ${err.message} ${stderr}`));
      resolve(JSON.parse(stdout));
    });
  });
}

function requests() {
  const get = (path) =>
    Buffer.from(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nConnection: close\r\n\r\n`);
  const body = frame(toBinary(schema.EmptyRequestSchema, create(schema.EmptyRequestSchema, {})));
  const grpcWeb = Buffer.concat([
    Buffer.from(
      `POST /Service/List HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nConnection: close\r\n` +
        `Content-Type: application/grpc-web+proto\r\nX-Grpc-Web: 1\r\nContent-Length: ${body.length}\r\n\r\n`,
    ),
    body,
  ]);
  return {
    "/info": get("/info"),
    "/image original": get(`/image/${imageId}/original`),
    "/image thumbnail": get(`/image/${imageId}/thumbnail`),
    "folder listing": get(`/fs/list?path=${encodeURIComponent(dir)}`),
    "gRPC-Web List": grpcWeb,
  };
}

test("this test runs as root, so that it can switch accounts", () => {
  assert.equal(process.getuid(), 0, "needs root to run requests as another account (setpriv)");
});

test("another account's connection is closed before any byte of an answer", async () => {
  for (const [what, request] of Object.entries(requests())) {
    const r = await exchange(request, kOtherAccount);
    assert.ok(["end", "ECONNRESET"].includes(r.how), `${what}: ${JSON.stringify(r)}`);
    assert.equal(r.bytes, 0, `${what}: ${JSON.stringify(r)}`);
  }
  // Refusals are reported, at most once a minute for one account, with their count.
  await server.waitForOutput(new RegExp(`refused 1 connection\\(s\\) of user ${kOtherAccount}`), scaled(3000));
  const lines = server.stdout().split("\n").filter((l) => l.includes(`of user ${kOtherAccount}`));
  assert.equal(lines.length, 1, lines.join("\n"));
});

test("the same requests from the server's own account are answered", async () => {
  for (const [what, request] of Object.entries(requests())) {
    const r = await exchange(request);
    assert.equal(r.how, "end", `${what}: ${JSON.stringify(r)}`);
    assert.match(r.head, /^HTTP\/1\.1 200 OK\r\n/, what);
  }
});

// The gRPC-Web calls need their content type ("application/grpc-web"), which no plain form,
// beacon or simple request can send, so a browser must ask with a preflight first. Refusing
// the preflight (404, no cross-origin headers) is what keeps every other web page out of the
// server; answering it with a 2xx would let any page the user visits drive the server.
test("a cross-origin preflight stays refused with 404", async () => {
  for (const path of ["/Service/Compress", "/Service/List", "/image/1/original", "/info"]) {
    const res = await call(server, path, {
      method: "OPTIONS",
      headers: {
        origin: "https://example.com",
        "access-control-request-method": "POST",
        "access-control-request-headers": "content-type,x-grpc-web,x-user-agent",
      },
    });
    assert.equal(res.status, 404, path);
    assert.equal(res.body.toString(), "404 page not found", path);
    for (const name of Object.keys(res.headers)) {
      assert.ok(!name.startsWith("access-control-"), `${path}: ${name}`);
    }
  }
});

test("image answers are private, never sniffed, and carry no cross-origin header", async () => {
  for (const type of ["original", "thumbnail"]) {
    const res = await call(server, `/image/${imageId}/${type}`, { method: "GET" });
    assert.equal(res.status, 200, type);
    assert.equal(res.headers["x-content-type-options"], "nosniff", type);
    assert.equal(res.headers["cache-control"], "private, no-cache", type);
    assert.match(res.headers.etag, /^"[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+"$/, type);
    for (const name of Object.keys(res.headers)) assert.ok(!name.startsWith("access-control-"), name);
    const again = await call(server, `/image/${imageId}/${type}`, {
      method: "GET",
      headers: { "if-none-match": res.headers.etag },
    });
    assert.equal(again.status, 304, type);
  }
});
