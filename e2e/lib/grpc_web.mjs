// Raw gRPC-Web over node:http, for the checks a client library hides: exact headers, the text
// mode, trailers-only answers and oversized messages.
//
//   frame(bytes) / textBody(bytes)       a request body holding one message, binary or base64
//   await call(server, path, { contentType, body, headers })
//       -> { status, headers, body: Buffer }   the whole response
//   parseFrames(buffer)                   -> { messages: [Buffer], trailer: {name: value} | null }
//   decodeText(string)                    base64 pieces, each padded, one after another
import http from "node:http";

export function frame(bytes, flag = 0) {
  const header = Buffer.alloc(5);
  header[0] = flag;
  header.writeUInt32BE(bytes.length, 1);
  return Buffer.concat([header, Buffer.from(bytes)]);
}

export const textBody = (bytes) => frame(bytes).toString("base64");

export function decodeText(text) {
  const pieces = text.match(/[^=]+=*/g) ?? [];
  return Buffer.concat(pieces.map((p) => Buffer.from(p, "base64")));
}

export function parseFrames(buf) {
  const messages = [];
  let trailer = null;
  let at = 0;
  while (at + 5 <= buf.length) {
    const flag = buf[at];
    const len = buf.readUInt32BE(at + 1);
    const payload = buf.subarray(at + 5, at + 5 + len);
    if (payload.length !== len) throw new Error("frame cut short");
    if (flag & 0x80) {
      trailer = {};
      for (const line of payload.toString("latin1").split("\r\n")) {
        if (!line) continue;
        const i = line.indexOf(": ");
        trailer[line.slice(0, i)] = line.slice(i + 2);
      }
    } else {
      messages.push(payload);
    }
    at += 5 + len;
  }
  if (at !== buf.length) throw new Error("trailing bytes after the last frame");
  return { messages, trailer };
}

export function call(server, path, { method = "POST", contentType, body = "", headers = {} }) {
  return new Promise((resolve, reject) => {
    const h = { ...headers };
    if (contentType !== undefined) h["content-type"] = contentType;
    const req = http.request(
      { host: "127.0.0.1", port: server.port, path, method, headers: h, agent: false },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () =>
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }),
        );
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}
