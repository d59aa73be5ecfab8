// Images are drawn as a viewer shows them: a JPEG that its EXIF orientation turns a quarter,
// and a CMYK JPEG, each converted to WebP in place by the real server and tools, then looked at
// in the web page (Debian's chromium, headless): the list's thumbnail and both panes of the
// compare view have the shown, not the stored, proportions. Screenshots of the list and the
// compare view are saved under the artifacts folder (see lib/browser.mjs) for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artifactsDir, openBrowser, openCompare } from "./lib/browser.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { startServer } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

let server;
let b;
after(async () => {
  await b?.close();
  await server?.stop();
});

// Stored 450 x 600 with orientation 6: shown 600 x 450. The CMYK file is upright.
const files = { "turned.jpg": "jpeg/orientation-6.jpg", "ink.jpg": "jpeg/cmyk-adobe-inverted.jpg" };

let dir;
let ids;
before(async () => {
  dir = await imageFolder(files);
  server = await startServer();
  const c = client(server, await loadSchema());
  const { final } = await include(c, [dir]);
  ids = Object.fromEntries(final.images.map((i) => [i.path.split("/").pop(), i.id]));
  const progress = await openProgress(c);
  assert.equal((await c.compress({ ids: Object.values(ids), options: { format: "webp_lossy" } })).success, true);
  await progress.waitFor(endedAll(Object.values(ids)), 120000);
  await progress.close();
  for (const e of progress.events.filter((e) => e.status !== 0)) assert.equal(e.error, "", `id ${e.id}`);
});

const shot = async (page, name) => {
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `upright-${name}.png`) });
};

test("thumbnails and the compare view show images upright", { timeout: scaled(300000) }, async (t) => {
  b = await openBrowser(server);
  const { page, step } = b;
  const row = (name) => page.locator(`.list-body .row[data-path$="/${name.replace(/\.jpg$/, ".webp")}"], .list-body .row[data-path$="/${name}"]`);

  await t.test("the list's thumbnails", () =>
    step("upright-thumbnails", async () => {
      await page.waitForFunction(() => document.querySelectorAll(".list-body .row").length === 2, null, { timeout: scaled(30000) });
      await page.waitForFunction(() => [...document.querySelectorAll(".row img")].every((i) => i.complete && i.naturalWidth > 0), null, { timeout: scaled(30000) });
      const size = await row("turned.jpg").locator("img").evaluate((i) => [i.naturalWidth, i.naturalHeight]);
      assert.deepEqual(size, [120, 90]);
      await shot(page, "list");
    }));

  for (const [name, shown] of [["turned.jpg", "600 × 450"], ["ink.jpg", null]]) {
    await t.test(`the compare view of ${name}`, () =>
      step(`upright-compare-${name}`, async () => {
        await row(name).click();
        const { dialog, original, compressed } = await openCompare(
          page,
          page.locator('[data-action="compare"]'),
        );
        const dims = (text) => /\d+ × \d+/.exec(text)?.[0];
        assert.equal(dims(compressed), dims(original));
        if (shown) assert.equal(dims(original), shown);
        await shot(page, `compare-${name}`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "hidden" });
      }));
  }
});
