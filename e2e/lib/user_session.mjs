// The user's side of a test in which another account acts at the same time: run as the user
// (setpriv), it starts the server with the given tool folder, adds PATHS through Include, says
// "included <id>..." on one line, and waits for a line on standard input. Then it asks for
// every image to be compressed with the options in OPTIONS (JSON), waits until each one has
// ended, prints one JSON line of the events ({ id, status, error }) and stops the server.
//
//   node user_session.mjs OPTIONS PATH...      (environment: CORE_TOOLS_DIR, CORE_SERVER)
import { createInterface } from "node:readline";

import { loadSchema } from "./schema.mjs";
import { startServer } from "./server.mjs";
import { client, endedAll, include, openProgress } from "./tasks.mjs";

const [optionsJson, ...paths] = process.argv.slice(2);
const schema = await loadSchema();
const server = await startServer();
try {
  const c = client(server, schema);
  await include(c, paths);
  const ids = (await c.list({})).images.map((i) => i.image.id);
  process.stdout.write(`included ${ids.join(" ")}\n`);
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) if (line) break;
  const progress = await openProgress(c);
  await c.compress({ ids, options: JSON.parse(optionsJson) });
  await progress.waitFor(endedAll(ids));
  const events = progress.events
    .filter((e) => e.status !== 0)
    .map((e) => ({ id: String(e.id), status: e.status, error: e.error }));
  await progress.close();
  process.stdout.write(JSON.stringify(events) + "\n");
} finally {
  await server.stop();
}
process.exit(0);
