// How the user's /info fares while another local account floods the listener with
// connections it closes at once: the 99th percentile of /info's time (each on a fresh
// connection, one after another) during the flood, over the same loop with no flood, in one
// run. Rounds alternate between the two, so load from elsewhere on the machine falls on both.
//
//   node bench/listener_flood.mjs      (ROUNDS, SECONDS and CORE_SERVER may be set)
//
// Needs root (the flood runs as uid 65534 through setpriv) and the built server.
import { setTimeout as sleep } from "node:timers/promises";

import { infoOnce, startFlood } from "../e2e/lib/flood.mjs";
import { startServer } from "../e2e/lib/server.mjs";

const rounds = Number(process.env.ROUNDS ?? 3);
const seconds = Number(process.env.SECONDS ?? 10);
const kOtherAccount = 65534;

if (process.getuid() !== 0) {
  console.error("needs root: the flood runs as another account");
  process.exit(1);
}

// /info times in ms, sampled until `done` settles (or for `seconds` when it is null).
async function sample(port, done) {
  const times = [];
  let ended = false;
  const end = done ?? sleep(seconds * 1000);
  end.finally(() => (ended = true));
  while (!ended) {
    times.push(await infoOnce(port, 120000));
    await sleep(10);
  }
  await end;
  return times;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const server = await startServer();
try {
  const quiet = [];
  const flooded = [];
  let made = 0;
  for (let r = 0; r < rounds; r++) {
    quiet.push(...(await sample(server.port, null)));
    const flood = startFlood(server.port, { seconds, uid: kOtherAccount });
    flooded.push(...(await sample(server.port, flood.done)));
    made += await flood.done;
    // TIME_WAIT entries of one round must not weigh on the next quiet one more than needed.
    await sleep(1000);
  }
  const p99Quiet = percentile(quiet, 99);
  const p99Flood = percentile(flooded, 99);
  const fmt = (x) => x.toFixed(2);
  console.log(`flood: ${made} connections in ${rounds} x ${seconds} s by uid ${kOtherAccount}`);
  console.log(`quiet:   ${quiet.length} /info, p50 ${fmt(percentile(quiet, 50))} ms, p99 ${fmt(p99Quiet)} ms`);
  console.log(`flooded: ${flooded.length} /info, p50 ${fmt(percentile(flooded, 50))} ms, p99 ${fmt(p99Flood)} ms, max ${fmt(Math.max(...flooded))} ms`);
  console.log(`ratio (p99 flooded over p99 quiet): ${fmt(p99Flood / p99Quiet)}`);
} finally {
  await server.stop();
}
