// Keeps the page connected to the process: a SubscribeTick stream is the heartbeat (the light
// in the header), and while it lives a WatchProgress stream feeds the rows. When either ends,
// or no tick came for a while, both are dropped and the page tries again, with a growing pause,
// until the process answers. Each new connection reads the list before the page may act.
import { Code, ConnectError } from "@connectrpc/connect";
import { client } from "./api";
import type { CompressProgressResponse } from "./gen/rpc_pb";
import type { ImageList } from "./model";
import { takeOpened } from "./opened";
import { store } from "./store";

const tickTimeoutMs = 4000; // the process ticks every second
const retryMs = [500, 1000, 2000, 3000];

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function applyEvent(e: CompressProgressResponse): void {
  store.applyProgress(e);
  if (store.runDone()) scheduleRefresh();
}

// Once a run has drained, the list tells what this page could not see in the events (where the
// outputs went, whether they replaced the originals).
let refreshTimer: ReturnType<typeof setTimeout> | undefined;
function scheduleRefresh(): void {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => void refreshList(), 300);
}

// The images `core open` was handed, selected once the list of their instance is in. A later
// `core open` into this same tab only changes the fragment, and its images are new to the page.
let opened = takeOpened();
window.addEventListener("hashchange", () => {
  opened = takeOpened();
  if (opened) void refreshList();
});

function applyList(list: ImageList): void {
  store.applyList(list);
  if (opened && opened.instanceId === list.instanceId) store.selectKeys(opened.keys);
  opened = null;
}

export async function refreshList(): Promise<void> {
  if (store.connection !== "online") return;
  try {
    applyList(await client.list({}));
  } catch (e) {
    store.say(`Could not read the list of images: ${describe(e)}`, true);
  }
}

export function describe(e: unknown): string {
  if (e instanceof ConnectError) return e.code === Code.Unavailable ? "the process is not reachable" : e.rawMessage;
  return String(e);
}

async function session(abort: AbortController): Promise<void> {
  let lastTick = Date.now();
  const watchdog = setInterval(() => {
    if (Date.now() - lastTick > tickTimeoutMs) abort.abort();
  }, 1000);
  // Events that arrive while the list is being read are applied after it, in order.
  let buffered: CompressProgressResponse[] | null = [];
  const watch = (async () => {
    for await (const e of client.watchProgress({}, { signal: abort.signal })) {
      if (buffered) buffered.push(e);
      else applyEvent(e);
    }
  })();
  const ticks = (async () => {
    for await (const _ of client.subscribeTick({}, { signal: abort.signal })) {
      lastTick = Date.now();
      if (store.connection !== "online") store.setConnection("online");
    }
  })();
  const listed = (async () => {
    const list = await client.list({}, { signal: abort.signal });
    store.setConnection("online");
    applyList(list);
    for (const e of buffered!) applyEvent(e);
    buffered = null;
    store.setReady();
  })();
  try {
    // Any of the three ending, normally or not, ends the session.
    await Promise.race([watch, ticks, listed.then(() => new Promise<void>(() => {}))]);
  } finally {
    clearInterval(watchdog);
    abort.abort();
    await Promise.allSettled([watch, ticks, listed]);
  }
}

export async function keepConnected(): Promise<never> {
  for (let attempt = 0; ; attempt++) {
    const abort = new AbortController();
    try {
      await session(abort);
    } catch {
      // the process went away or never answered: try again below
    }
    if (store.connection === "online") attempt = 0;
    store.setConnection("offline");
    await sleep(retryMs[Math.min(attempt, retryMs.length - 1)]);
  }
}
