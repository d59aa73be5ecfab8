// Debian's chromium, headless, driven by playwright-core, for the web interface's tests.
//
//   const b = await openBrowser(server, { width, height, colorScheme })
//   b.page                       a page with the server's address open
//   b.requests                   every URL the page asked for, in order
//   await b.step(name, fn)       runs fn(page); on failure saves <artifacts>/<name>.png first
//   await b.close()
//
// Screenshots go to CORE_E2E_ARTIFACTS (set by CTest to a folder in the build tree), else to
// build/default/e2e-artifacts. CHROMIUM names another browser binary.
import { mkdir } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const artifactsDir =
  process.env.CORE_E2E_ARTIFACTS ?? join(repoRoot, "build", "default", "e2e-artifacts");
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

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

export async function openBrowser(server, { width = 1280, height = 800, colorScheme = "light", prefix = "web" } = {}) {
  // launch() gives every browser a fresh temporary profile.
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: flags });
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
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
