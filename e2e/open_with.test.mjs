// "Open with" from a file manager: `core open FILE...` hands the files to the running server,
// which adds them to its list, and prints (without a desktop) the page's address, at which the
// page shows exactly those images selected and scrolled into view.
import assert from "node:assert/strict";
import { copyFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { openBrowser } from "./lib/browser.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { corpusDir, runToExit, startServer } from "./lib/server.mjs";
import { client, imageFolder, include } from "./lib/tasks.mjs";

let server;
let b;
after(async () => {
  await b?.close();
  await server?.stop();
});
before(async () => {
  server = await startServer();
});

test("core open FILE FILE adds them to the list and the page opens with them selected in view", async () => {
  const c = client(server, await loadSchema());
  // Enough images before them that the new rows lie below the fold of the page.
  const earlier = {};
  for (let i = 0; i < 60; i++) earlier[`earlier-${String(i).padStart(2, "0")}.png`] = "png/basn2c08-rgb8.png";
  await include(c, [await imageFolder(earlier)]);
  const handed = await imageFolder({ "beach.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg" });
  await copyFile(join(corpusDir, "gif/static-photo-dithered.gif"), join(handed, "party.gif"));

  // As a file manager runs it: the files as arguments, one of them relative to the folder.
  const run = await runToExit({
    args: ["open", "-port", String(server.port), "-cacheDir", server.cacheDir, "beach.jpg", join(handed, "party.gif")],
    cwd: handed,
    env: { DISPLAY: "", WAYLAND_DISPLAY: "" },
    timeoutMs: 60000,
  });
  assert.equal(run.code, 0, run.stderr);
  assert.match(run.stderr, /added 2 images/);
  const m = /^Open (http:\/\/127\.0\.0\.1:\d+\/#\S+) in a browser\n$/.exec(run.stdout);
  assert.ok(m, run.stdout);

  const list = await c.list({});
  const handedIds = list.images.filter((i) => i.image.path.startsWith(handed + "/")).map((i) => i.image);
  assert.deepEqual(handedIds.map((i) => i.path).sort(), [join(handed, "beach.jpg"), join(handed, "party.gif")]);
  assert.equal(list.images.length, 62);

  b = await openBrowser(server, { prefix: "open-with" });
  await b.step("selected-in-view", async (page) => {
    await page.goto(m[1]);
    await page.waitForFunction(() => document.querySelectorAll(".row.selected").length === 2);
    const selected = await page.$$eval(".row.selected", (rows) => rows.map((r) => r.dataset.path).sort());
    assert.deepEqual(selected, [join(handed, "beach.jpg"), join(handed, "party.gif")]);
    // The first of them (in row order) lies within the list's visible box.
    const inView = await page.evaluate((id) => {
      const row = document.getElementById(`row-${id}`).getBoundingClientRect();
      const box = document.getElementById(`row-${id}`).closest("[role=listbox]").getBoundingClientRect();
      // (The box's height may be fractional: a pixel's slack.)
      return row.top >= box.top - 1 && row.bottom <= box.bottom + 1;
    }, String(handedIds.map((i) => i.id).sort((x, y) => (x < y ? -1 : 1))[0]));
    assert.ok(inView, "the first handed image is not scrolled into view");
    // The fragment is read once and dropped, so a reload selects nothing again.
    assert.equal(await page.evaluate(() => location.hash), "");
  });
});
