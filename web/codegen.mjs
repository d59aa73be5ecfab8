// Generates the TypeScript client code of proto/rpc.proto into web/src/gen/ with protoc and
// protoc-gen-es (from node_modules). The file is replaced only when its text changes, through a
// temporary name and a rename, so builds of several presets may run it side by side.
//
//   import { generate } from "./codegen.mjs"; generate();
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const webDir = dirname(fileURLToPath(import.meta.url));
export const protoDir = resolve(webDir, "..", "proto");
export const genDir = join(webDir, "src", "gen");

export function generate() {
  const plugin = join(webDir, "node_modules", ".bin", "protoc-gen-es");
  if (!existsSync(plugin)) {
    throw new Error(`${plugin} is missing: run "npm ci" in ${webDir} (scripts/setup.sh does)`);
  }
  mkdirSync(genDir, { recursive: true });
  const scratch = mkdtempSync(join(genDir, ".tmp-"));
  try {
    execFileSync("protoc", [
      `--plugin=protoc-gen-es=${plugin}`,
      `--es_out=${scratch}`,
      "--es_opt=target=ts",
      `-I${protoDir}`,
      join(protoDir, "rpc.proto"),
    ]);
    const fresh = join(scratch, "rpc_pb.ts");
    const target = join(genDir, "rpc_pb.ts");
    const old = existsSync(target) ? readFileSync(target, "utf8") : null;
    if (old !== readFileSync(fresh, "utf8")) renameSync(fresh, target);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
