// What results carry from their originals, through the command line with the real tools: an
// animated PNG is refused and left as it was with no backup, a PNG's colour profile chunk comes
// out byte for byte right after IHDR, and a WebP made from a JPEG carries the JPEG's profile
// and its EXIF with orientation 1 and no preview, as exiftool and webpmux read them.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { deflateSync } from "node:zlib";
import { test } from "node:test";

import { fileContents, tempFolder } from "./lib/files.mjs";
import { corpusDir, runToExit, toolsDir } from "./lib/server.mjs";

const run = promisify(execFile);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The chunks of a PNG: type, data and the whole chunk as in the file.
function chunks(png) {
  const out = [];
  for (let pos = 8; pos + 12 <= png.length; ) {
    const n = png.readUInt32BE(pos);
    out.push({
      type: png.toString("latin1", pos + 4, pos + 8),
      data: png.subarray(pos + 8, pos + 8 + n),
      whole: png.subarray(pos, pos + 12 + n),
    });
    pos += 12 + n;
  }
  return out;
}

// `png` with `extra` chunks right after IHDR.
const withAfterIhdr = (png, extra) =>
  Buffer.concat([
    png.subarray(0, 8),
    ...chunks(png).flatMap((c) => (c.type === "IHDR" ? [c.whole, ...extra] : [c.whole])),
  ]);

function twoFrameApng(still) {
  const list = chunks(still);
  const ihdr = list.find((c) => c.type === "IHDR").data;
  const idat = Buffer.concat(list.filter((c) => c.type === "IDAT").map((c) => c.data));
  const u32 = (...values) => {
    const b = Buffer.alloc(4 * values.length);
    values.forEach((v, i) => b.writeUInt32BE(v, 4 * i));
    return b;
  };
  // Frame `seq`: the whole canvas at 0,0 for 1/10 s, no disposal, drawn over.
  const fctl = (seq) =>
    chunk("fcTL", Buffer.concat([u32(seq), ihdr.subarray(0, 8), u32(0, 0), Buffer.from([0, 1, 0, 10, 0, 0])]));
  return Buffer.concat([
    still.subarray(0, 8),
    chunk("IHDR", ihdr),
    chunk("acTL", u32(2, 0)),
    fctl(0),
    chunk("IDAT", idat),
    fctl(1),
    chunk("fdAT", Buffer.concat([u32(2), idat])),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

async function core(args, cache) {
  const flags = ["-json", "-binDir", toolsDir, "-cacheDir", cache];
  return runToExit({ args: [...args, ...flags], timeoutMs: 300000 });
}

const jsonByPath = (stdout) =>
  Object.fromEntries(
    stdout
      .split("\n")
      .filter((l) => l.startsWith('{"path"'))
      .map((l) => JSON.parse(l))
      .map((l) => [l.path, l]),
  );

async function filesUnder(dir) {
  try {
    const entries = await readdir(dir, { recursive: true, withFileTypes: true });
    return entries.filter((e) => e.isFile()).length;
  } catch {
    return 0;
  }
}

test("in place: an animated PNG is left as it was with no backup; a profile stays after IHDR", async () => {
  const dir = await tempFolder("images");
  const cache = await tempFolder("cache");
  const profile = await readFile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  const name = Buffer.from("Adobe RGB\0\0", "latin1"); // then compression method 0
  const iccp = chunk("iCCP", Buffer.concat([name, deflateSync(profile)]));
  const corpus = (f) => readFile(join(corpusDir, f));
  await writeFile(join(dir, "anim.png"), twoFrameApng(await corpus("png/basn2c08-rgb8.png")));
  await writeFile(join(dir, "photo.png"), withAfterIhdr(await corpus("png/photo-no-ancillary.png"), [iccp]));
  const before = await fileContents(dir);

  const { code, stdout, stderr } = await core(["compress", dir], cache);
  assert.equal(code, 1, stderr); // the animation is a failure the user sees
  const r = jsonByPath(stdout);
  assert.equal(r[join(dir, "anim.png")].status, "failed");
  assert.equal(r[join(dir, "anim.png")].error, "animated PNG, left unchanged");
  assert.equal(r[join(dir, "photo.png")].status, "compressed", stdout);

  const after = await fileContents(dir);
  assert.ok(after["anim.png"].equals(before["anim.png"]));
  assert.equal(await filesUnder(join(cache, "backup")), 1); // photo.png's only
  const list = chunks(after["photo.png"]);
  assert.equal(list[1].type, "iCCP");
  assert.ok(list[1].whole.equals(iccp));
  assert.equal(list.filter((c) => ["iCCP", "sRGB", "gAMA", "cHRM"].includes(c.type)).length, 1);
});

test("to WebP: the JPEG's profile and EXIF come along, upright and without the preview", async () => {
  const dir = await tempFolder("images");
  const cache = await tempFolder("cache");
  for (const name of ["orientation-6.jpg", "camera-canon40d-exifthumb-icc.jpg"]) {
    await writeFile(join(dir, name), await readFile(join(corpusDir, "jpeg", name)));
  }
  // Lossless WebP of a photo is larger than its JPEG and would be kept out: the lossy path.
  const mode = "lossy";
  const out = await tempFolder("out");
  const { code, stdout, stderr } = await core(["compress", dir, "-out", out, "-webp", mode], cache);
  assert.equal(code, 0, stderr + stdout);
  const results = jsonByPath(stdout);
  for (const name of ["orientation-6", "camera-canon40d-exifthumb-icc"]) {
    const source = join(dir, `${name}.jpg`);
    const result = results[source].output;
    const exifProfile = ["-b", "-ICC_Profile", source];
    const profile = (await run("exiftool", exifProfile, { encoding: "buffer" })).stdout;
    const iccOut = join(out, `${name}.icc`);
    await run("webpmux", ["-get", "icc", result, "-o", iccOut]);
    assert.ok((await readFile(iccOut)).equals(profile), `${mode} ${name}: profile bytes`);
    const read = async (...args) => JSON.parse((await run("exiftool", ["-j", ...args])).stdout)[0];
    const tags = await read("-n", "-Orientation", "-ThumbnailLength", "-Make", result);
    const sourceTags = await read("-Make", source);
    assert.equal(tags.Orientation, 1, `${mode} ${name}`);
    assert.equal(tags.ThumbnailLength, undefined, `${mode} ${name}`);
    assert.equal(tags.Make, sourceTags.Make, `${mode} ${name}`);
  }
});
