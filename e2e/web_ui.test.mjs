// The web interface in a real browser (Debian's chromium, headless) against the real server
// and tools: adding a folder by typed path and through the folder browser, compressing in
// place with every row ending at the size of the file on disk, a failure with its error text,
// the compare view, restoring and removing, exporting to an output folder with the dates reset,
// a reload, losing and regaining the server, the security headers, and no request leaving the
// server's origin; and in the page's test build, which rows one compression re-renders.
// A failing step leaves a screenshot under the build folder (see lib/browser.mjs).
import assert from "node:assert/strict";
import { copyFile, link, mkdir, readFile, stat, utimes } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artifactsDir, openBrowser, openCompare } from "./lib/browser.mjs";
import { tempFolder } from "./lib/files.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { corpusDir, startServer } from "./lib/server.mjs";
import { client } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

let home;
let server;
let schema;
let b;
before(async () => {
  schema = await loadSchema();
  // The folder browser starts at the server's home folder: a fresh one holding the fixtures.
  home = await tempFolder("home");
});
after(async () => {
  await b?.close();
  await server?.stop();
});

const fixtures = {
  typed: {
    "camera.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg",
    "photo.png": "png/photo-no-ancillary.png",
    "dithered.gif": "gif/static-photo-dithered.gif",
    "broken.jpg": "malformed/jpeg-truncated.jpg",
    "tiny.png": "png/basn2c08-rgb8.png", // already minimal: the result is not smaller
  },
  Browsed: {
    "orientation.jpg": "jpeg/orientation-3.jpg",
    "rgba.png": "png/srgb-rgba-photo.png",
  },
};

// Dated in the past, so that a result that keeps its original's date is told from one dated now.
const fixtureDate = new Date("2012-05-06T07:08:09Z");

async function makeFixtures() {
  for (const [folder, files] of Object.entries(fixtures)) {
    await mkdir(join(home, folder));
    for (const [name, source] of Object.entries(files)) {
      await copyFile(join(corpusDir, source), join(home, folder, name));
      await utimes(join(home, folder, name), fixtureDate, fixtureDate);
    }
  }
}

const fixtureBytes = (folder, name) => readFile(join(corpusDir, fixtures[folder][name]));

// Rows as the page shows them, by path.
async function rows(page) {
  return page.$$eval(".list-body .row", (els) =>
    Object.fromEntries(
      els.map((el) => [
        el.dataset.path,
        {
          id: el.dataset.id,
          state: el.dataset.state,
          badge: el.querySelector(".col-state")?.textContent?.trim() ?? "",
          error: el.querySelector(".error-text")?.textContent ?? "",
          compressed: el.querySelector(".compressed-size")?.dataset.bytes,
        },
      ]),
    ),
  );
}

async function waitRows(page, n) {
  await page.waitForFunction((n) => document.querySelectorAll(".list-body .row").length === n, n, { timeout: scaled(30000) });
}

async function waitIdle(page) {
  await page.waitForFunction(
    () => document.querySelectorAll(".row[data-state=waiting], .row[data-state=compressing]").length === 0,
    null,
    { timeout: scaled(300000) },
  );
}

const rowOf = (page, path) => page.locator(`.list-body .row[data-path="${path}"]`);
const button = (page, action) => page.locator(`[data-action="${action}"]`);

async function listed() {
  const c = client(server, schema);
  const list = await c.list({});
  return new Map(list.images.map((i) => [i.image.path, i]));
}

test("web interface", { timeout: scaled(600000) }, async (t) => {
  await makeFixtures();
  server = await startServer({ env: { HOME: home } });
  const typed = join(home, "typed");
  const browsed = join(home, "Browsed");
  const path = (folder, name) => join(home, folder, name);

  await t.test("security headers on the page and its assets", async () => {
    const page = await fetch(server.baseUrl + "/");
    const html = await page.text();
    const assets = [...html.matchAll(/(?:src|href)="(\/app\/[^"]+)"/g)].map((m) => m[1]);
    assert.ok(assets.some((a) => a.endsWith(".js")) && assets.some((a) => a.endsWith(".css")), html);
    for (const url of ["/", ...assets]) {
      const res = url === "/" ? page : await fetch(server.baseUrl + url);
      assert.equal(res.status, 200, url);
      const csp = res.headers.get("content-security-policy") ?? "";
      assert.match(csp, /default-src 'self'/, url);
      assert.match(csp, /frame-ancestors 'none'/, url);
      assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/, url);
      assert.equal(res.headers.get("x-content-type-options"), "nosniff", url);
      assert.equal(res.headers.get("referrer-policy"), "no-referrer", url);
      assert.equal(res.headers.get("access-control-allow-origin"), null, url);
    }
    assert.doesNotMatch(html, /<script>|<style|style=/, "nothing inline");
  });

  b = await openBrowser(server);
  const { page, step } = b;

  await t.test("connects", () =>
    step("connects", async () => {
      await page.waitForSelector(".connection.online", { timeout: scaled(15000) });
      assert.equal(await page.title(), "Image compressor");
    }));

  await t.test("adds a folder by its typed path", () =>
    step("add-typed", async () => {
      await page.fill("#add-paths", typed);
      await page.click("form.add-form button[type=submit]");
      await waitRows(page, 5);
      const r = await rows(page);
      assert.deepEqual(Object.keys(r).sort(), Object.keys(fixtures.typed).map((n) => path("typed", n)).sort());
      for (const row of Object.values(r)) assert.equal(row.state, "imported");
    }));

  await t.test("adds a folder through the folder browser", () =>
    step("add-browsed", async () => {
      await page.click("text=Browse…");
      const dialog = page.locator("dialog.browser-dialog");
      await dialog.locator(".browser-path input").waitFor();
      // It opens at the home folder.
      await page.waitForFunction((home) => document.querySelector(".browser-path input")?.value === home, home);
      await dialog.locator(".entry-open", { hasText: "Browsed" }).click();
      await page.waitForFunction((p) => document.querySelector(".browser-path input")?.value === p, browsed);
      await dialog.locator(".entry-name", { hasText: "orientation.jpg" }).waitFor();
      await dialog.locator("button", { hasText: "Add this folder" }).click();
      await waitRows(page, 7);
      assert.ok((await rows(page))[path("Browsed", "rgba.png")]);
    }));

  await t.test("thumbnails load for rows in view", () =>
    step("thumbnails", async () => {
      await page.waitForFunction(() => [...document.querySelectorAll(".row img")].every((i) => i.complete && i.naturalWidth > 0), null, { timeout: scaled(30000) });
      const asked = new Set(b.requests.map((u) => /\/image\/(\d+)\/thumbnail/.exec(u)?.[1]).filter(Boolean));
      const ids = new Set(Object.values(await rows(page)).map((r) => r.id));
      assert.deepEqual(asked, ids);
    }));

  await t.test("compresses all in place: every row ends at its file's size", () =>
    step("compress-all", async () => {
      await button(page, "compress-all").click();
      await page.waitForSelector(".runbar");
      await waitIdle(page);
      await page.waitForFunction(() => /Finished: 7 of 7/.test(document.querySelector(".runbar")?.textContent ?? ""));
      const r = await rows(page);
      const server_ = await listed();
      let compressed = 0;
      for (const [p, row] of Object.entries(r)) {
        if (row.state === "compressed") {
          compressed++;
          assert.equal(Number(row.compressed), (await stat(p)).size, p);
          assert.equal((await stat(p)).mtimeMs, fixtureDate.getTime(), `${p} keeps its date`);
          assert.ok(Number(row.compressed) < (await fixtureBytes(p.includes("/typed/") ? "typed" : "Browsed", p.split("/").pop())).length);
        }
      }
      assert.equal(compressed, 5);
      // The failure shows the process's own error text; the result that was not smaller says so.
      const broken = r[path("typed", "broken.jpg")];
      assert.equal(broken.state, "failed");
      assert.notEqual(broken.error, "");
      assert.equal(broken.error, server_.get(path("typed", "broken.jpg")).error);
      const tiny = r[path("typed", "tiny.png")];
      assert.equal(tiny.state, "failed");
      assert.equal(tiny.badge, "kept the original");
      assert.deepEqual(await readFile(path("typed", "tiny.png")), await fixtureBytes("typed", "tiny.png"));
    }));

  await t.test("opens the compare view", () =>
    step("compare", async () => {
      await rowOf(page, path("typed", "camera.jpg")).click();
      const { dialog, original, compressed } = await openCompare(page, button(page, "compare"));
      assert.match(original, /640 × 480/);
      assert.match(compressed, /640 × 480/);
      await dialog.locator(".segmented", { hasText: "Slider" }).locator("text=Slider").click();
      await dialog.locator("input[type=range]").waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    }));

  await t.test("restores one: its bytes are back on disk", () =>
    step("restore", async () => {
      const p = path("typed", "camera.jpg");
      await rowOf(page, p).click();
      await button(page, "restore").click();
      await page.waitForFunction((p) => document.querySelector(`.row[data-path="${p}"]`)?.dataset.state === "imported", p);
      assert.deepEqual(await readFile(p), await fixtureBytes("typed", "camera.jpg"));
    }));

  await t.test("removes one compressed in place, after asking", () =>
    step("remove", async () => {
      const p = path("typed", "photo.png");
      await rowOf(page, p).click();
      await button(page, "remove").click();
      const confirm = page.locator("dialog.confirm-dialog");
      await confirm.waitFor();
      await button(page, "confirm-remove").click();
      await waitRows(page, 6);
      assert.equal((await listed()).has(p), false);
      assert.equal((await stat(p)).isFile(), true, "the compressed file stays");
    }));

  await t.test("exports to an output folder with the dates reset, originals untouched", () =>
    step("export", async () => {
      const out = join(home, "out");
      await mkdir(out);
      await page.locator("label.radio", { hasText: "An output folder" }).click();
      await page.fill("input[aria-label='Output folder']", out);
      await page.locator("label.radio", { hasText: "Reset to the time of compression" }).click();
      const started = Date.now() - 1000;
      const p = path("typed", "camera.jpg");
      await rowOf(page, p).click();
      await button(page, "compress-selected").click();
      await page.waitForFunction((p) => document.querySelector(`.row[data-path="${p}"]`)?.dataset.state === "compressed", p, { timeout: scaled(60000) });
      const row = (await rows(page))[p];
      assert.equal(Number(row.compressed), (await stat(join(out, "camera.jpg"))).size);
      assert.ok((await stat(join(out, "camera.jpg"))).mtimeMs >= started, "dated now");
      assert.deepEqual(await readFile(p), await fixtureBytes("typed", "camera.jpg"));
      // The choices are remembered.
      await page.reload();
      await page.waitForSelector(".connection.online");
      assert.equal(await page.inputValue("input[aria-label='Output folder']"), out);
      assert.equal(await page.isChecked("input[name=reset-dates]"), true);
    }));

  await t.test("a reload keeps the list and the states", () =>
    step("reload", async () => {
      await waitRows(page, 6);
      const before = await rows(page);
      await page.reload();
      await page.waitForSelector(".connection.online");
      await waitRows(page, 6);
      assert.deepEqual(await rows(page), before);
    }));

  await t.test("shows the lost server and reconnects to a new one", () =>
    step("reconnect", async () => {
      const port = server.port;
      await server.stop();
      server = null;
      await page.waitForSelector(".connection.offline", { timeout: scaled(15000) });
      assert.equal(await button(page, "compress-all").isDisabled(), true);
      server = await startServer({ port, env: { HOME: home } });
      await page.waitForSelector(".connection.online", { timeout: scaled(20000) });
      // Another instance: its ids name other images, so the old rows are gone.
      await waitRows(page, 0);
      await page.waitForSelector("text=No images yet");
    }));

  await t.test("the page asked nothing of another origin and raised no error", () => {
    const origin = new URL(server.baseUrl).origin;
    const foreign = b.requests.filter((u) => new URL(u).origin !== origin && !u.startsWith("data:"));
    assert.deepEqual(foreign, []);
    assert.deepEqual(b.errors.map(String), []);
  });
});

test("a long list renders only the rows in view and their thumbnails", { timeout: scaled(300000) }, async (t) => {
  // Many names for one small file: importing them is quick, and the list is long.
  const dir = await tempFolder("many");
  const source = join(corpusDir, "png/basn0g08-gray8.png");
  const n = 2000;
  for (let i = 0; i < n; i++) await link(source, join(dir, `img-${String(i).padStart(5, "0")}.png`));
  const s = await startServer();
  t.after(() => s.stop());
  const w = await openBrowser(s, { prefix: "long-list" });
  t.after(() => w.close());
  await w.step("long-list", async (page) => {
    await page.waitForSelector(".connection.online");
    await page.fill("#add-paths", dir);
    await page.click("form.add-form button[type=submit]");
    await page.waitForFunction(() => document.querySelector("[data-total=images]")?.textContent === "2,000", null, { timeout: scaled(60000) });
    const inDom = await page.locator(".list-body .row").count();
    assert.ok(inDom > 5 && inDom < 40, `rows in the document: ${inDom}`);
    await page.waitForFunction(() => [...document.querySelectorAll(".row img")].every((i) => i.complete), null, { timeout: scaled(30000) });
    const thumbs = () => w.requests.filter((u) => /\/thumbnail/.test(u)).length;
    assert.ok(thumbs() <= inDom, `thumbnails asked: ${thumbs()}`);
    // To the end by keyboard: the last row comes into view, the first leaves the document.
    await page.locator(".list-body").focus();
    await page.keyboard.press("End");
    await page.waitForSelector(`.row[data-path="${join(dir, "img-01999.png")}"]`);
    assert.equal(await page.locator(`.row[data-path="${join(dir, "img-00000.png")}"]`).count(), 0);
    assert.equal(await page.locator(".row.selected").count(), 1);
    // Shift+Home selects the whole range back to the top.
    await page.keyboard.press("Shift+Home");
    await page.waitForFunction(() => /2,000 of 2,000 selected/.test(document.querySelector(".selection-info")?.textContent ?? ""));
    await page.waitForTimeout(500);
    assert.ok(thumbs() < 100, `thumbnails asked: ${thumbs()}`);
  });
});

test("one compression on a 1,000-image list re-renders only its own row", { timeout: scaled(300000) }, async (t) => {
  const dir = await tempFolder("thousand");
  const source = join(corpusDir, "png/basn6a16-rgba16.png"); // small, and the tools make it smaller
  for (let i = 0; i < 1000; i++) await link(source, join(dir, `img-${String(i).padStart(4, "0")}.png`));
  const s = await startServer();
  t.after(() => s.stop());
  const w = await openBrowser(s, { prefix: "row-renders", testBuild: true });
  t.after(() => w.close());
  await w.step("row-renders", async (page) => {
    await page.waitForSelector(".connection.online");
    await page.fill("#add-paths", dir);
    await page.click("form.add-form button[type=submit]");
    await page.waitForFunction(() => document.querySelector("[data-total=images]")?.textContent === "1,000");
    const path = join(dir, "img-0002.png");
    const row = page.locator(`.row[data-path="${path}"]`);
    const id = await row.getAttribute("data-id");
    assert.ok(await page.evaluate(() => Object.keys(window.__rowRenders ?? {}).length > 0), "the test build counts renders");
    await page.evaluate(() => (window.__rowRenders = {}));
    // Compressed by another client: the page sees its start, its end and the list it reads
    // once the run has drained, which says the original was replaced.
    await client(s, await loadSchema()).compress({ ids: [BigInt(id)] });
    await page.waitForSelector(`.row[data-path="${path}"] .badge.done[title^="Replaced"]`);
    const renders = await page.evaluate(() => window.__rowRenders);
    assert.deepEqual(Object.keys(renders), [id]);
    assert.ok(renders[id] >= 2, `its row rendered ${renders[id]} times`);
  });
});

test("AVIF from the Format menu: JPEG and PNG converted, a GIF refused with its reason", { timeout: scaled(300000) }, async (t) => {
  const dir = await tempFolder("avif");
  const files = { "a.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg", "b.png": "png/photo-no-ancillary.png", "c.gif": "gif/static-photo-dithered.gif" };
  for (const [name, source] of Object.entries(files)) await copyFile(join(corpusDir, source), join(dir, name));
  const s = await startServer();
  t.after(() => s.stop());
  const w = await openBrowser(s, { prefix: "avif" });
  t.after(() => w.close());
  await w.step("avif", async (page) => {
    await page.waitForSelector(".connection.online");
    await page.fill("#add-paths", dir);
    await page.click("form.add-form button[type=submit]");
    await waitRows(page, 3);
    // The menu offers AVIF beside the two WebP choices, and says what it takes.
    const menu = page.locator("label.field", { hasText: "Format" }).locator("select");
    assert.deepEqual(await menu.locator("option").allTextContents(), ["Keep the format", "WebP, lossy", "WebP, lossless", "AVIF"]);
    await menu.selectOption({ label: "AVIF" });
    await page.locator("text=AVIF output takes JPEG and PNG; choose WebP for GIFs").waitFor();
    await button(page, "compress-all").click();
    await waitIdle(page);
    const r = await rows(page);
    for (const name of ["a.jpg", "b.png"]) {
      const p = join(dir, name);
      assert.equal(r[p].state, "compressed", name);
      assert.equal(Number(r[p].compressed), (await stat(p + ".avif")).size, name);
      await assert.rejects(stat(p), { code: "ENOENT" }, `${name} is replaced by its AVIF`);
    }
    // Kept for a look: the list with two AVIF results and the refused GIF's reason.
    await mkdir(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, "avif-list.png") });
    const gif = r[join(dir, "c.gif")];
    assert.equal(gif.state, "failed");
    assert.equal(gif.error, "AVIF output takes JPEG and PNG; choose WebP for GIFs");
    assert.deepEqual(await readFile(join(dir, "c.gif")), await readFile(join(corpusDir, files["c.gif"])));
    // The browser decodes the result in the compare view; the preview is sent as AVIF.
    await rowOf(page, join(dir, "a.jpg")).click();
    const { compressed } = await openCompare(page, button(page, "compare"));
    assert.match(compressed, /640 × 480/);
    const res = await fetch(`${s.baseUrl}/image/${r[join(dir, "a.jpg")].id}/compressed`);
    assert.equal(res.headers.get("content-type"), "image/avif");
    assert.equal(res.headers.get("x-content-type-options"), "nosniff");
  });
});
