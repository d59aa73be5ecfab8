// Shared harness for the end-to-end tests: runs the built server as a child process.
//
//   const server = await startServer({ args, env });
//     Starts the server (CORE_SERVER, else build/default/bin/core) with "-port 0", the real
//     tool folder (-binDir CORE_TOOLS_DIR, else tools/bin) and a fresh cache folder
//     (-cacheDir, a new temporary folder), plus any extra `args`. The port the system picked
//     is read from the process's listening socket, then the harness waits until GET /info
//     answers. Every time limit here and below is a guard, scaled by lib/time.mjs. `env` is added to the environment; kvz_debug is left out unless `env` sets it.
//     Pass `port` to use a fixed port instead of 0, `cwd` for a working folder other than this
//     process's.
//   server.port, server.baseUrl ("http://127.0.0.1:<port>"), server.cacheDir, server.binDir
//   server.stdout(), server.stderr()      everything the process wrote so far
//   await server.waitForOutput(/re/, ms)   until standard output matches, else it throws
//   await server.stop()                    kills the process and removes the cache folder
//
//   const { code, stdout, stderr } = await runToExit({ args, env, cwd, timeoutMs });
//     Runs the server with exactly `args` (no flags added) until it exits, for the
//     command-line and listener failure cases. Throws if it is still running at the timeout.
//
// Every server a test starts must be stopped (use t.after or a finally block).
import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir, readlink, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { scaled } from "./time.mjs";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

export const serverBinary =
  process.env.CORE_SERVER ?? join(repoRoot, "build", "default", "bin", "core");
export const toolsDir = process.env.CORE_TOOLS_DIR ?? join(repoRoot, "tools", "bin");
export const corpusDir = process.env.CORE_CORPUS_DIR ?? join(repoRoot, "testdata", "corpus");

function childEnv(env) {
  const merged = { ...process.env };
  delete merged.kvz_debug;
  return { ...merged, ...env };
}

// Ports on which `pid` listens on 127.0.0.1, from the kernel's socket table.
async function listeningPorts(pid) {
  const inodes = new Set();
  let fds = [];
  try {
    fds = await readdir(`/proc/${pid}/fd`);
  } catch {
    return [];
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(await readlink(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const ports = [];
  for (const line of (await readFile("/proc/net/tcp", "utf8")).split("\n").slice(1)) {
    const cols = line.trim().split(/\s+/);
    if (cols.length < 10 || cols[3] !== "0A") continue; // 0A: LISTEN
    const [addr, port] = cols[1].split(":");
    if (addr === "0100007F" && inodes.has(cols[9])) ports.push(parseInt(port, 16));
  }
  return ports;
}

function collect(child) {
  const out = { stdout: "", stderr: "" };
  child.stdout.setEncoding("utf8").on("data", (d) => (out.stdout += d));
  child.stderr.setEncoding("utf8").on("data", (d) => (out.stderr += d));
  return out;
}

export async function startServer({
  args = [],
  env = {},
  port = 0,
  cwd = undefined,
  readyTimeoutMs = 15000,
} = {}) {
  const cacheDir = await mkdtemp(join(tmpdir(), "core-e2e-cache-"));
  const child = spawn(
    serverBinary,
    ["-port", String(port), "-binDir", toolsDir, "-cacheDir", cacheDir, ...args],
    { cwd, env: childEnv(env), stdio: ["ignore", "pipe", "pipe"] },
  );
  const out = collect(child);
  let exit = null;
  const exited = new Promise((r) =>
    child.on("exit", (code, signal) => {
      exit = { code, signal };
      r(exit);
    }),
  );
  const failure = (why) =>
    new Error(`${why}\n--- stdout ---\n${out.stdout}\n--- stderr ---\n${out.stderr}`);

  const server = {
    process: child,
    cacheDir,
    binDir: toolsDir,
    port: 0,
    baseUrl: "",
    stdout: () => out.stdout,
    stderr: () => out.stderr,
    exited,
    async waitForOutput(re, timeoutMs = 5000) {
      const end = Date.now() + scaled(timeoutMs);
      while (!re.test(out.stdout)) {
        if (Date.now() > end) throw failure(`no output matching ${re}`);
        await sleep(20);
      }
      return out.stdout.match(re);
    },
    async stop() {
      if (exit === null) {
        child.kill("SIGKILL");
        await exited;
      }
      await rm(cacheDir, { recursive: true, force: true });
    },
  };

  try {
    const end = Date.now() + scaled(readyTimeoutMs);
    while (server.port === 0) {
      if (exit !== null) throw failure(`server exited early with ${JSON.stringify(exit)}`);
      if (Date.now() > end) throw failure("server did not start listening");
      const ports = port !== 0 ? [port] : await listeningPorts(child.pid);
      if (ports.length > 0) server.port = ports[0];
      else await sleep(20);
    }
    server.baseUrl = `http://127.0.0.1:${server.port}`;
    for (;;) {
      if (exit !== null) throw failure(`server exited early with ${JSON.stringify(exit)}`);
      if (Date.now() > end) throw failure("server did not answer /info");
      try {
        const res = await fetch(`${server.baseUrl}/info`);
        await res.arrayBuffer();
        if (res.status === 200) break;
      } catch {
        // not yet accepting
      }
      await sleep(20);
    }
  } catch (e) {
    await server.stop();
    throw e;
  }
  return server;
}

export async function runToExit({ args = [], env = {}, cwd = undefined, timeoutMs = 10000 } = {}) {
  const child = spawn(serverBinary, args, { cwd, env: childEnv(env), stdio: ["ignore", "pipe", "pipe"] });
  const out = collect(child);
  const result = await Promise.race([
    new Promise((r) => child.on("exit", (code, signal) => r({ code, signal }))),
    // Unreferenced: a pending deadline must not keep the test process alive after the exit.
    sleep(scaled(timeoutMs), null, { ref: false }),
  ]);
  if (result === null) {
    child.kill("SIGKILL");
    throw new Error(`server still running after ${scaled(timeoutMs)} ms\n${out.stdout}\n${out.stderr}`);
  }
  // The pipes may still hold the last lines when the exit event arrives.
  await Promise.all([
    new Promise((r) => (child.stdout.readableEnded ? r() : child.stdout.on("end", r))),
    new Promise((r) => (child.stderr.readableEnded ? r() : child.stderr.on("end", r))),
  ]);
  return { ...result, stdout: out.stdout, stderr: out.stderr };
}
