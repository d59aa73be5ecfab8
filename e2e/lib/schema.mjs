// The client code of proto/rpc.proto, generated at test time by protoc with protoc-gen-es
// (from node_modules), so it can never be stale. Generated once per schema and plugin version
// into node_modules/.cache (inside e2e, so that its imports resolve), written under a temporary
// name and renamed into place, so test files running side by side can share it. The folder
// carries its own package.json marking the code as ES modules: node_modules ends the search for
// one, and Node 18 does not detect module syntax in a .js file by itself.
//
//   const { Service, TickSchema, ... } = await loadSchema();
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const e2eDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const protoDir = resolve(e2eDir, "..", "proto");

export async function loadSchema() {
  const plugin = join(e2eDir, "node_modules", ".bin", "protoc-gen-es");
  const pluginVersion = JSON.parse(
    readFileSync(join(e2eDir, "node_modules", "@bufbuild", "protoc-gen-es", "package.json"), "utf8"),
  ).version;
  const key = createHash("sha256")
    .update(readFileSync(join(protoDir, "rpc.proto")))
    .update(pluginVersion)
    .update("type=module")
    .digest("hex")
    .slice(0, 16);
  const cacheRoot = join(e2eDir, "node_modules", ".cache", "core-e2e");
  const dir = join(cacheRoot, key);
  if (!existsSync(join(dir, "rpc_pb.js"))) {
    mkdirSync(cacheRoot, { recursive: true });
    const scratch = mkdtempSync(join(cacheRoot, "tmp-"));
    execFileSync("protoc", [
      `--plugin=protoc-gen-es=${plugin}`,
      `--es_out=${scratch}`,
      "--es_opt=target=js",
      `-I${protoDir}`,
      join(protoDir, "rpc.proto"),
    ]);
    writeFileSync(join(scratch, "package.json"), '{ "type": "module" }\n');
    try {
      renameSync(scratch, dir);
    } catch {
      rmSync(scratch, { recursive: true, force: true }); // another test file got there first
    }
  }
  return import(pathToFileURL(join(dir, "rpc_pb.js")).href);
}
