// Debian's chromium, headless, driven by playwright-core, for the web interface's tests.
//
//   const b = await openBrowser(server, { width, height, colorScheme, testBuild })
//   b.page                       a page with the server's address open; with testBuild, the
//                                page runs the test build's script (its render hooks on)
//   b.requests                   every URL the page asked for, in order
//   await b.step(name, fn)       runs fn(page); on failure saves <artifacts>/<name>.png first
//   await b.close()
//
// Screenshots go to CORE_E2E_ARTIFACTS (set by CTest to a folder in the build tree), else to
// build/default/e2e-artifacts. CHROMIUM names another browser binary. The test build is read
// from CORE_WEB_TEST_BUILD (set by CTest), else build/default/web/dist-test.
import { mkdir, readdir } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { scaled } from "./time.mjs";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const artifactsDir =
  process.env.CORE_E2E_ARTIFACTS ?? join(repoRoot, "build", "default", "e2e-artifacts");
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const webTestBuild = process.env.CORE_WEB_TEST_BUILD ?? join(repoRoot, "build", "default", "web", "dist-test");

// Serves the test build's script in place of the page's own; the page's stylesheet and
// markup are the same in both builds.
async function useTestBuild(context) {
  const app = join(webTestBuild, "app");
  const script = (await readdir(app)).find((f) => /^main-.*\.js$/.test(f));
  if (!script) throw new Error(`no test build of the page in ${app}`);
  await context.route(/\/app\/main-[^/]*\.js$/, (route) =>
    route.fulfill({ path: join(app, script), contentType: "text/javascript; charset=utf-8" }),
  );
}

const flags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function openBrowser(
  server,
  { width = 1280, height = 800, colorScheme = "light", prefix = "web", testBuild = false } = {},
) {
  // launch() gives every browser a fresh temporary profile.
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: flags });
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  // Waits for the page are guards, scaled like every other (lib/time.mjs).
  context.setDefaultTimeout(scaled(30000));
  if (testBuild) await useTestBuild(context);
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(server.baseUrl + "/");
  return {
    browser,
    context,
    page,
    requests,
    errors,
    async step(name, fn) {
      try {
        return await fn(page);
      } catch (e) {
        await mkdir(artifactsDir, { recursive: true });
        const file = join(artifactsDir, `${prefix}-${name.replace(/[^\w.-]+/g, "-")}.png`);
        await page.screenshot({ path: file, fullPage: true }).catch(() => {});
        e.message += `\n(screenshot: ${file})`;
        throw e;
      }
    },
    async close() {
      await browser.close();
    },
  };
}

// Opens the compare view of the selected row with `openButton` and waits until both panes'
// images have loaded; returns the dialog and the two panes' captions (size and dimensions).
export async function openCompare(page, openButton) {
  await openButton.click();
  const dialog = page.locator("dialog.compare-dialog");
  await dialog.waitFor();
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll("dialog.compare-dialog img")];
    return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  });
  const original = await dialog.locator("[data-compare=original]").textContent();
  const compressed = await dialog.locator("[data-compare=compressed]").textContent();
  return { dialog, original, compressed };
}
