// The peer of the call-rate benchmark: a Connect-for-Node gRPC-Web server (HTTP/1.1) that
// answers the schema's Remove call as ours does: one request line on standard output and a
// success answer. Listens on 127.0.0.1 on the port given as the first argument (0: any) and
// prints "listening <port>" on standard error once it accepts calls.
//
// The packages are the end-to-end suite's pinned ones (e2e/node_modules), so the benchmark
// installs nothing of its own.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const e2eDir = resolve(dirname(fileURLToPath(import.meta.url)), "..", "e2e");

// The ES module entry of an installed package of the suite.
async function importPackage(name) {
  const root = join(e2eDir, "node_modules", name);
  const manifest = JSON.parse(readFileSync(join(root, "package.json"), "utf8"));
  const entry = manifest.exports?.["."]?.import ?? manifest.module ?? manifest.main;
  return import(pathToFileURL(join(root, entry)).href);
}

const { connectNodeAdapter } = await importPackage("@connectrpc/connect-node");
const { loadSchema } = await import(pathToFileURL(join(e2eDir, "lib", "schema.mjs")).href);
const { Service } = await loadSchema();

const routes = (router) =>
  router.service(Service, {
    async remove(request) {
      process.stdout.write(`Remove ${request.ids.length ? `ids: ${request.ids.join(" ")}` : ""}\n`);
      return { success: true };
    },
  });

const server = createServer(
  connectNodeAdapter({ routes, grpcWeb: true, grpc: false, connect: false }),
);
server.keepAliveTimeout = 60_000;
server.listen(Number(process.argv[2] ?? 0), "127.0.0.1", () => {
  process.stderr.write(`listening ${server.address().port}\n`);
});
