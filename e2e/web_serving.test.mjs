// The web page and the folder browser's route over real HTTP: the page at "/" and its files
// under "/app/" with their types, caching, security headers and gzip; the folder listing with
// its JSON, refs for names that are not UTF-8, odd entries and errors; the Host check in front
// of both.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, symlink, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { gunzipSync } from "node:zlib";

import { tempFolder } from "./lib/files.mjs";
import { call } from "./lib/grpc_web.mjs";
import { startServer } from "./lib/server.mjs";

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; " +
  "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

let server;
let dir;
before(async () => {
  server = await startServer();
  dir = await tempFolder("folders");
});
after(() => server?.stop());

const get = (path, headers = {}) => call(server, path, { method: "GET", headers });

function assertPageHeaders(res, what) {
  assert.equal(res.headers["content-security-policy"], CSP, what);
  assert.equal(res.headers["x-content-type-options"], "nosniff", what);
  assert.equal(res.headers["referrer-policy"], "no-referrer", what);
  for (const name of Object.keys(res.headers)) assert.ok(!name.startsWith("access-control-"), `${what}: ${name}`);
}

// The body as the client means it: decoded when it came gzip-compressed.
const decoded = (res) => (res.headers["content-encoding"] === "gzip" ? gunzipSync(res.body) : res.body);

test("the page at / is revalidated on every visit and comes gzip-compressed to clients that take it", async () => {
  const plain = await get("/");
  assert.equal(plain.status, 200);
  assert.equal(plain.headers["content-type"], "text/html; charset=utf-8");
  assert.equal(plain.headers["cache-control"], "no-cache");
  assert.equal(plain.headers["content-encoding"], undefined);
  assert.match(plain.headers.etag, /^"[0-9a-f]+"$/);
  assertPageHeaders(plain, "/");
  assert.match(plain.body.toString(), /<html/i);

  const zipped = await get("/", { "accept-encoding": "gzip, deflate, br" });
  assert.equal(zipped.headers["content-encoding"], "gzip");
  assert.equal(zipped.headers.vary, "Accept-Encoding");
  assert.ok(zipped.body.length < plain.body.length);
  assert.deepEqual(gunzipSync(zipped.body), plain.body);

  const again = await get("/", { "if-none-match": plain.headers.etag });
  assert.equal(again.status, 304);
  assert.equal(again.body.length, 0);
  assert.equal(again.headers.etag, plain.headers.etag);
});

test("every file the page names under /app/ is served with its type, kept for a year", async () => {
  const html = (await get("/")).body.toString();
  const names = [...html.matchAll(/(?:src|href)="?(\/app\/[^"\s>]+)/g)].map((m) => m[1]);
  assert.ok(names.some((n) => n.endsWith(".js")), html);
  const types = { js: "text/javascript; charset=utf-8", css: "text/css; charset=utf-8", svg: "image/svg+xml" };
  for (const name of names) {
    for (const accept of [{}, { "accept-encoding": "gzip" }]) {
      const res = await get(name, accept);
      assert.equal(res.status, 200, name);
      assert.equal(res.headers["cache-control"], "public, max-age=31536000, immutable", name);
      const ext = name.split(".").at(-1);
      if (types[ext]) assert.equal(res.headers["content-type"], types[ext], name);
      assertPageHeaders(res, name);
      assert.deepEqual(decoded(res), (await get(name)).body, name);
    }
  }
});

test("paths the page does not hold keep their 404, and a foreign Host is refused first", async () => {
  for (const path of ["/index.html", "/app/", "/app/nothing-0000000000.js", "/app/x/y.js", "/fs", "/fs/list/x"]) {
    const res = await get(path);
    assert.equal(res.status, 404, path);
    assert.equal(res.body.toString(), "404 page not found", path);
  }
  for (const path of ["/", "/fs/list"]) {
    const res = await get(path, { host: "evil.example:8080" });
    assert.equal(res.status, 403, path);
  }
});

test("the folder listing: folders first, image files by the import's rule, refs that reach names that are not UTF-8", async () => {
  await mkdir(join(dir, "pics", "zeta"), { recursive: true });
  await mkdir(join(dir, "pics", ".hidden"));
  const odd = Buffer.concat([Buffer.from(join(dir, "pics") + "/odd"), Buffer.from([0xff]), Buffer.from(" dir")]);
  await mkdir(odd);
  await writeFile(Buffer.concat([odd, Buffer.from("/inside.png")]), "12345");
  await writeFile(join(dir, "pics", "b.JPG"), "abc");
  await writeFile(join(dir, "pics", "a.gif"), "a");
  await writeFile(join(dir, "pics", "notes.txt"), "text");
  await writeFile(join(dir, "pics", ".secret.png"), "x");
  await symlink(join(dir, "pics", "gone.png"), join(dir, "pics", "dangling.png"));
  execFileSync("mkfifo", [join(dir, "pics", "pipe.jpg")]);

  const res = await get(`/fs/list?path=${encodeURIComponent(join(dir, "pics"))}`);
  assert.equal(res.status, 200, res.body.toString());
  assert.equal(res.headers["content-type"], "application/json; charset=utf-8");
  assert.equal(res.headers["cache-control"], "no-store");
  assert.equal(res.headers["access-control-allow-origin"], undefined);
  const listing = JSON.parse(res.body);
  assert.equal(listing.path, join(dir, "pics"));
  assert.equal(listing.parent, dir);
  assert.deepEqual(
    listing.entries.map((e) => [e.name, e.dir, e.size]),
    [["odd? dir", true, 0], ["zeta", true, 0], ["a.gif", false, 1], ["b.JPG", false, 3]],
  );
  const oddEntry = listing.entries[0];
  assert.equal(oddEntry.path, join(dir, "pics", "odd? dir"));
  assert.ok(oddEntry.ref.endsWith("/odd%FF%20dir"), oddEntry.ref);

  const inside = JSON.parse((await get(`/fs/list?path=${oddEntry.ref}`)).body);
  assert.deepEqual(inside.entries.map((e) => [e.name, e.size]), [["inside.png", 5]]);
  assert.equal(inside.parentRef, listing.ref);

  const up = JSON.parse((await get(`/fs/list?path=${listing.parentRef}`)).body);
  assert.ok(up.entries.some((e) => e.name === "pics" && e.dir));

  const home = JSON.parse((await get("/fs/list")).body);
  assert.equal(typeof home.path, "string");
  assert.ok(home.path.startsWith("/"));
});

test("the folder listing's errors: relative path, missing folder, a file or FIFO, a broken escape", async () => {
  await writeFile(join(dir, "file.png"), "x");
  execFileSync("mkfifo", [join(dir, "fifo.png")]);
  const cases = [
    ["relative/path", 400],
    ["%E0%A4%A", 400],
    [encodeURIComponent(join(dir, "missing")), 404],
    [encodeURIComponent(join(dir, "file.png")), 404],
    [encodeURIComponent(join(dir, "fifo.png")), 404],
  ];
  for (const [path, status] of cases) {
    const res = await get(`/fs/list?path=${path}`);
    assert.equal(res.status, status, path);
    assert.equal(res.headers["cache-control"], "no-store", path);
    assert.equal(typeof JSON.parse(res.body).error, "string", path);
  }
});
