// Writes the TIFF block of every EXIF APP1 segment of the given JPEG files into a folder, one
// file each, as seeds for the EXIF target (whose input is a TIFF block).
//   node fuzz/exif_blocks.mjs <out-dir> <jpeg>...
import { readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

const [outDir, ...files] = process.argv.slice(2);
for (const file of files) {
  const b = readFileSync(file);
  let n = 0;
  for (let i = 2; i + 4 <= b.length && b[i] === 0xff; ) {
    const type = b[i + 1];
    if (type === 0xff) {
      i += 1;
      continue;
    }
    const len = (b[i + 2] << 8) | b[i + 3];
    const payload = b.subarray(i + 4, i + 2 + len);
    if (type === 0xe1 && payload.subarray(0, 6).equals(Buffer.from("Exif\0\0", "latin1"))) {
      writeFileSync(join(outDir, `${basename(file)}.${n++}.tiff`), payload.subarray(6));
    }
    if (type === 0xda || len < 2) break;
    i += 2 + len;
  }
}
