// Bundles the page: `node web/build.mjs <outdir>` writes <outdir>/index.html and
// <outdir>/app/* (one script, one stylesheet and the icon, each with a content hash in its
// name, so they may be cached for long while index.html is revalidated). Nothing is inlined
// and nothing comes from another origin, so the page runs under a Content-Security-Policy of
// 'self' only. It does not type-check: typecheck.mjs does (a CTest test).
//
// `node web/build.mjs <outdir> --test` builds the test build instead: the page with its test
// hooks on (__TEST_HOOKS__, e.g. the count of row renders a browser test reads), and the unit
// tests, test/<name>.test.ts each bundled for Node into <outdir>/unit/<name>.test.mjs, to run
// with `node --test`.
//
// The client code of proto/rpc.proto is generated first (codegen.mjs). The output is written to
// a staging folder and moved into place, so <outdir> never holds a mix of two builds; files of
// earlier builds are removed. The sizes, raw and gzip-compressed, are printed.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import * as esbuild from "esbuild";
import { generate, webDir } from "./codegen.mjs";

const [outArg, mode] = process.argv.slice(2);
if (!outArg || (mode !== undefined && mode !== "--test")) {
  console.error("usage: node build.mjs <outdir> [--test]");
  process.exit(2);
}
const testBuild = mode === "--test";
const outDir = resolve(outArg);
const stage = `${outDir}.staging`;
const srcDir = join(webDir, "src");
const prefix = "/app/";

function hashed(name, bytes) {
  const hash = createHash("sha256").update(bytes).digest("hex").slice(0, 10);
  const dot = name.lastIndexOf(".");
  return `${name.slice(0, dot)}-${hash}${name.slice(dot)}`;
}

generate();
rmSync(stage, { recursive: true, force: true });
mkdirSync(join(stage, "app"), { recursive: true });

const result = await esbuild.build({
  entryPoints: { main: join(srcDir, "main.tsx") },
  bundle: true,
  minify: true,
  format: "esm",
  target: ["chrome100", "firefox100", "safari15"],
  jsx: "automatic",
  jsxImportSource: "preact",
  outdir: join(stage, "app"),
  entryNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  publicPath: prefix,
  loader: { ".svg": "file" },
  define: { __TEST_HOOKS__: String(testBuild) },
  legalComments: "none",
  charset: "utf8",
  metafile: true,
  logLevel: "warning",
  absWorkingDir: webDir,
});

const outputs = Object.keys(result.metafile.outputs).map((p) => basename(p));
const script = outputs.find((f) => f.endsWith(".js"));
const style = outputs.find((f) => f.endsWith(".css"));
if (!script || !style) throw new Error(`bundle lacks a script or a stylesheet: ${outputs.join(", ")}`);

const iconBytes = readFileSync(join(srcDir, "icon.svg"));
const icon = hashed("icon.svg", iconBytes);
writeFileSync(join(stage, "app", icon), iconBytes);

const html = readFileSync(join(srcDir, "index.html"), "utf8")
  .replaceAll("{{script}}", prefix + script)
  .replaceAll("{{style}}", prefix + style)
  .replaceAll("{{icon}}", prefix + icon);
if (/\{\{\w+\}\}/.test(html)) throw new Error("index.html has a placeholder this build does not fill");
writeFileSync(join(stage, "index.html"), html);

if (testBuild) {
  const testDir = join(webDir, "test");
  const tests = readdirSync(testDir).filter((f) => f.endsWith(".test.ts"));
  await esbuild.build({
    entryPoints: Object.fromEntries(tests.map((f) => [f.replace(/\.ts$/, ""), join(testDir, f)])),
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node18",
    outdir: join(stage, "unit"),
    outExtension: { ".js": ".mjs" },
    define: { __TEST_HOOKS__: "true" },
    logLevel: "warning",
    absWorkingDir: webDir,
  });
}

rmSync(outDir, { recursive: true, force: true });
renameSync(stage, outDir);

let total = 0;
let totalGz = 0;
for (const f of ["index.html", ...readdirSync(join(outDir, "app")).map((f) => `app/${f}`)]) {
  if (testBuild) break;
  const bytes = readFileSync(join(outDir, f));
  const gz = gzipSync(bytes, { level: 9 }).length;
  total += statSync(join(outDir, f)).size;
  totalGz += gz;
  console.log(`${f.padEnd(36)} ${String(bytes.length).padStart(8)} B  ${String(gz).padStart(7)} B gzip`);
}
console.log(`${"total".padEnd(36)} ${String(total).padStart(8)} B  ${String(totalGz).padStart(7)} B gzip`);
