// Helpers for the task-call tests: a client, progress listeners, an import that records every
// message with its arrival time, and folders of copied corpus images.
//
//   const c = client(server, schema)
//   const progress = await openProgress(c)    progress.events, await progress.waitFor(pred, ms)
//                                             (ms: a guard, scaled by lib/time.mjs),
//                                             progress.close()
//   const watch = await openWatch(c)          the same for a WatchProgress call
//   const { messages, final } = await include(c, paths)   messages: [{ at, msg }]
//   const dir = await imageFolder({ "a.jpg": "jpeg/progressive-small.jpg", ... })
//                                             a temporary folder (see files.mjs)
//   previewUrl(server, id, type)
import { createClient } from "@connectrpc/connect";
import { createGrpcWebTransport } from "@connectrpc/connect-node";
import { copyFile, mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { tempFolder } from "./files.mjs";
import { corpusDir } from "./server.mjs";
import { scaled } from "./time.mjs";

export function client(server, schema) {
  const transport = createGrpcWebTransport({ baseUrl: server.baseUrl, httpVersion: "1.1" });
  return createClient(schema.Service, transport);
}

export const openProgress = (c) => recordEvents((signal) => c.compressProgress({}, { signal }));
export const openWatch = (c) => recordEvents((signal) => c.watchProgress({}, { signal }));

// Records every event of the stream `open(signal)` returns, until close().
async function recordEvents(open) {
  const controller = new AbortController();
  const events = [];
  const reading = (async () => {
    try {
      for await (const e of open(controller.signal)) events.push(e);
    } catch (e) {
      if (!controller.signal.aborted) throw e;
    }
  })();
  // The server registers a progress call when it arrives and tells nothing until an event
  // comes, so the request is given time to land (scaled: a busy machine lands it later).
  await sleep(scaled(300));
  return {
    events,
    async waitFor(pred, ms = 60000) {
      const end = Date.now() + scaled(ms);
      while (!pred(events)) {
        if (Date.now() > end) throw new Error(`progress events: ${JSON.stringify(events.map(plain))}`);
        await sleep(20);
      }
    },
    async close() {
      controller.abort();
      await reading;
    },
  };
}

const plain = (e) => ({ id: String(e.id), status: e.status, size: String(e.compressedSize), error: e.error });

// Every id ended (SUCCESS or FAILED) after its START.
export const endedAll = (ids) => (events) =>
  ids.every((id) => events.some((e) => e.id === BigInt(id) && e.status !== 0));

export async function include(c, paths) {
  const messages = [];
  const start = performance.now();
  for await (const msg of c.include({ paths })) messages.push({ at: performance.now() - start, msg });
  return { messages, final: messages.at(-1).msg };
}

export async function imageFolder(files) {
  const dir = await tempFolder("images");
  for (const [name, source] of Object.entries(files)) {
    await mkdir(dirname(join(dir, name)), { recursive: true });
    await copyFile(join(corpusDir, source), join(dir, name));
  }
  return dir;
}

export const previewUrl = (server, id, type) => `${server.baseUrl}/image/${id}/${type}`;
