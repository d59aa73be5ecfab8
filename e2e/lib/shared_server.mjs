// One server and the generated client code shared by all the tests of a file.
//
//   const shared = sharedServer({ env });   at the file's top level
//   shared.server, shared.schema            inside its tests
import { after, before } from "node:test";

import { loadSchema } from "./schema.mjs";
import { startServer } from "./server.mjs";

// Loads the schema and starts a server (with startServer's `options`) before the file's first
// test; stops the server after its last. Top-level before hooks do not wait for one another,
// so a file's own before hook must not use the shared server.
export function sharedServer(options = {}) {
  const shared = { server: undefined, schema: undefined };
  before(async () => {
    shared.schema = await loadSchema();
    shared.server = await startServer(options);
  });
  after(() => shared.server?.stop());
  return shared;
}
