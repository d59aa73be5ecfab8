// The compare view's score and differences, in the web page (Debian's chromium, headless) over
// the real server and tools: a spinner while the score is computed, with the view usable
// meanwhile; then the same score and reading as the Score call, beside "Saved"; and the
// "Differences" mode showing the map over the output, fitted and at 100 %, with its legend.
// Screenshots are saved under the artifacts folder (see lib/browser.mjs) for a person to look at.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artifactsDir, openBrowser } from "./lib/browser.mjs";
import { loadSchema } from "./lib/schema.mjs";
import { startServer } from "./lib/server.mjs";
import { client, endedAll, imageFolder, include, openProgress } from "./lib/tasks.mjs";
import { scaled } from "./lib/time.mjs";

let server;
let b;
let c;
let ids;
after(async () => {
  await b?.close();
  await server?.stop();
});

const files = { "photo.jpg": "jpeg/camera-nikon-p6000-gps-xmp.jpg", "big.jpg": "jpeg/large-jolla-3264x2448-xmp.jpg" };

before(async () => {
  const dir = await imageFolder(files);
  server = await startServer();
  c = client(server, await loadSchema());
  const { final } = await include(c, [dir]);
  ids = Object.fromEntries(final.images.map((i) => [i.path.split("/").pop(), i.id]));
  const progress = await openProgress(c);
  await c.compress({ ids: Object.values(ids), options: {} });
  await progress.waitFor(endedAll(Object.values(ids)), 180000);
  await progress.close();
  for (const e of progress.events.filter((e) => e.status !== 0)) assert.equal(e.error, "", `id ${e.id}`);
});

const shot = async (page, name) => {
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `score-${name}.png`) });
};

test("the compare view shows the score, and the differences over the output", { timeout: scaled(300000) }, async (t) => {
  b = await openBrowser(server);
  const { page, step } = b;
  const row = (name) => page.locator(`.list-body .row[data-path$="/${name}"]`);
  await page.waitForFunction(() => document.querySelectorAll(".list-body .row").length === 2, null, { timeout: scaled(30000) });

  // The scoring thread is busy with the large photo, so the small one's score waits behind it.
  const busy = c.score({ ids: [ids["big.jpg"]] });

  await t.test("a spinner while the score is computed; the view stays usable", () =>
    step("score-pending", async () => {
      await row("photo.jpg").click();
      await page.locator('[data-action="compare"]').click();
      const dialog = page.locator("dialog.compare-dialog");
      await dialog.waitFor();
      const pending = dialog.locator('[data-score="pending"] .spinner');
      await pending.waitFor();
      await shot(page, "pending");
      await dialog.getByText("Slider", { exact: true }).click();
      await dialog.locator('input[type="range"]').waitFor();
      assert.equal(await dialog.locator('[data-score="pending"]').count(), 1);
    }));

  await t.test("the score and its reading beside the saving, as the Score call gives them", () =>
    step("score-shown", async () => {
      await busy;
      const dialog = page.locator("dialog.compare-dialog");
      const badge = dialog.locator(".compare-score:not([data-score=pending])");
      await badge.waitFor({ timeout: scaled(120000) });
      const answer = (await c.score({ ids: [ids["photo.jpg"]] })).scores[0];
      assert.equal(answer.error, "");
      assert.equal(await badge.getAttribute("data-score"), answer.score.toFixed(2));
      assert.equal((await badge.textContent()).trim(), `Score ${answer.score.toFixed(2)} ${answer.reading}`);
      // Beside "Saved", in the same bar.
      const bar = await dialog.locator(".compare-bar").textContent();
      assert.match(bar, new RegExp(`Saved .*Score ${answer.score.toFixed(2)} ${answer.reading}`));
      await dialog.getByText("Side by side", { exact: true }).click();
      await shot(page, "side");
    }));

  // The large photo: fitted it is scaled down, at 100 % it overflows the view.
  await t.test("the compare view of the large photo", () =>
    step("score-big", async () => {
      await page.keyboard.press("Escape");
      const dialog = page.locator("dialog.compare-dialog");
      await dialog.waitFor({ state: "hidden" });
      await row("big.jpg").click();
      await page.locator('[data-action="compare"]').click();
      await dialog.waitFor();
      await dialog.locator(".compare-score:not([data-score=pending])").waitFor({ timeout: scaled(120000) });
    }));

  const shown = {};
  for (const zoom of ["Fit", "100 %"]) {
    await t.test(`the differences over the output (${zoom})`, () =>
      step(`score-differences-${zoom}`, async () => {
        const dialog = page.locator("dialog.compare-dialog");
        await dialog.getByLabel("Layout").getByText("Differences", { exact: true }).click();
        await dialog.getByText(zoom, { exact: true }).click();
        await page.waitForFunction(() => {
          const imgs = [...document.querySelectorAll("dialog.compare-dialog .differences img")];
          return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0);
        }, null, { timeout: scaled(120000) });
        const [base, map] = await dialog
          .locator(".differences img")
          .evaluateAll((imgs) => imgs.map((i) => [i.naturalWidth, i.naturalHeight, i.getAttribute("src")]));
        assert.deepEqual(map.slice(0, 2), base.slice(0, 2));
        assert.match(map[2], /\/difference\?/);
        // The caption's "making the map" spinner is gone once the map is shown.
        await dialog.locator("[data-map]").waitFor({ state: "detached" });
        // The map lies exactly over the output.
        const boxes = await dialog.locator(".differences img").evaluateAll((imgs) => imgs.map((i) => JSON.stringify(i.getBoundingClientRect())));
        assert.equal(boxes[0], boxes[1]);
        shown[zoom] = JSON.parse(boxes[1]).width;
        assert.ok(await dialog.locator(".difference-legend").isVisible());
        await shot(page, `differences-${zoom === "Fit" ? "fit" : "actual"}`);
      }));
  }
  // 3264 pixels wide at 100 %; fitted into a window 1280 wide.
  assert.equal(shown["100 %"], 3264);
  assert.ok(shown.Fit < 1280, String(shown.Fit));
});
