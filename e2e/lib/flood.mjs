// Another local account's flood of connections, and the user's view of the server meanwhile.
// Shared by the listener's end-to-end test and its benchmark.
//
//   const flood = startFlood(port, { seconds, uid });
//     Runs a separate process as `uid` (root only: setpriv) that opens connections to
//     127.0.0.1:`port` and closes each as soon as it is made, 32 at a time, for `seconds`.
//     `await flood.done` gives the number of connections it made; it rejects when the process
//     could not run, so a test that needs the flood fails rather than passing without one.
//   const ms = await infoOnce(port, timeoutMs)
//     One GET /info on a fresh connection, as a browser's first request; resolves to the
//     milliseconds until the whole answer came, rejects on anything but a 200 in time.
import { execFile } from "node:child_process";
import { connect } from "node:net";

const floodScript = `
const net = require("node:net");
const [port, seconds] = [Number(process.argv[1]), Number(process.argv[2])];
const end = Date.now() + seconds * 1000;
let made = 0;
let running = 0;
function one() {
  if (Date.now() >= end) {
    if (--running === 0) console.log(made);
    return;
  }
  const s = net.connect(port, "127.0.0.1");
  s.on("connect", () => { made++; s.destroy(); });
  s.on("error", () => {});
  s.on("close", () => one());
}
for (let i = 0; i < 32; i++) { running++; one(); }
`;

export function startFlood(port, { seconds, uid }) {
  const args = [
    `--reuid=${uid}`,
    `--regid=${uid}`,
    "--clear-groups",
    process.execPath,
    "-e",
    floodScript,
    String(port),
    String(seconds),
  ];
  const done = new Promise((resolve, reject) => {
    execFile("setpriv", args, { cwd: "/" }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`flood as uid ${uid}: ${err.message} ${stderr}`));
      resolve(Number(stdout.trim()));
    });
  });
  return { done };
}

export function infoOnce(port, timeoutMs) {
  const start = performance.now();
  return new Promise((resolve, reject) => {
    let got = "";
    const socket = connect(port, "127.0.0.1", () =>
      socket.write(`GET /info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`),
    );
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer to /info in ${timeoutMs} ms`));
    }, timeoutMs);
    socket.setEncoding("latin1");
    socket.on("data", (d) => (got += d));
    socket.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    socket.on("end", () => {
      clearTimeout(timer);
      if (!got.startsWith("HTTP/1.1 200 OK\r\n")) return reject(new Error(`answer: ${got}`));
      resolve(performance.now() - start);
    });
  });
}
