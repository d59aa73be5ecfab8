// Texts for numbers and paths, in one place so every view shows them alike.

const units = ["B", "KB", "MB", "GB", "TB"];

// 1024-based, three significant digits above 1 KB: "0 B", "999 B", "1.21 KB", "15.3 MB".
export function formatBytes(n: number): string {
  if (!Number.isFinite(n)) return "-";
  const sign = n < 0 ? "-" : "";
  let v = Math.abs(n);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  if (u === 0) return `${sign}${v} B`;
  const digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return `${sign}${v.toFixed(digits)} ${units[u]}`;
}

// The share of `before` that was saved, one decimal: "42.5 %"; "-" when nothing was measured.
export function formatPercent(saved: number, before: number): string {
  if (before <= 0) return "-";
  return `${((saved * 100) / before).toFixed(1)} %`;
}

export function formatCount(n: number): string {
  return n.toLocaleString("en-US");
}

// The last path element and the folder before it ("/" for a top-level file).
export function splitPath(path: string): { name: string; folder: string } {
  const slash = path.lastIndexOf("/");
  if (slash < 0) return { name: path, folder: "" };
  return { name: path.slice(slash + 1), folder: slash === 0 ? "/" : path.slice(0, slash) };
}

// The image format named by a path's extension, for grouping: "JPEG", "PNG", "GIF", else the
// extension in capitals ("" without one).
export function formatOfPath(path: string): string {
  const { name } = splitPath(path);
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  if (ext === "jpg" || ext === "jpeg" || ext === "jpe") return "JPEG";
  return ext.toUpperCase();
}
