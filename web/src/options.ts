// The compression options the user chose, remembered in localStorage between visits, and
// their wire form. The engine ignores width and height without a target size and the WebP
// choice with one, and refuses AVIF with one, so the form keeps them apart: `mode` decides which of the two applies.
import type { MessageInitShape } from "@bufbuild/protobuf";
import type { CompressOptionsSchema } from "./gen/rpc_pb";

export type Destination = "inPlace" | "folder";
export type Mode = "format" | "target";
export type OutputFormat = "" | "webp_lossy" | "webp_lossless" | "avif";
export type SizeUnit = "KB" | "MB";

export interface Options {
  destination: Destination;
  outputDir: string;
  mode: Mode;
  format: OutputFormat;
  targetSize: string; // as typed; validated by optionsProblem
  targetUnit: SizeUnit;
  width: string;
  height: string;
  // Results get the time of their compression instead of their original's modification time.
  resetDates: boolean;
}

export const defaultOptions: Options = {
  destination: "inPlace",
  outputDir: "",
  mode: "format",
  format: "",
  targetSize: "200",
  targetUnit: "KB",
  width: "",
  height: "",
  resetDates: false,
};

const storageKey = "core.options.v1";

function pick<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

export function loadOptions(): Options {
  let raw: Record<string, unknown> = {};
  try {
    raw = JSON.parse(localStorage.getItem(storageKey) ?? "{}") ?? {};
  } catch {
    // unreadable storage: the defaults
  }
  const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
  return {
    destination: pick(raw.destination, ["inPlace", "folder"] as const, defaultOptions.destination),
    outputDir: text(raw.outputDir, defaultOptions.outputDir),
    mode: pick(raw.mode, ["format", "target"] as const, defaultOptions.mode),
    format: pick(raw.format, ["", "webp_lossy", "webp_lossless", "avif"] as const, defaultOptions.format),
    targetSize: text(raw.targetSize, defaultOptions.targetSize),
    targetUnit: pick(raw.targetUnit, ["KB", "MB"] as const, defaultOptions.targetUnit),
    width: text(raw.width, defaultOptions.width),
    height: text(raw.height, defaultOptions.height),
    resetDates: typeof raw.resetDates === "boolean" ? raw.resetDates : defaultOptions.resetDates,
  };
}

export function saveOptions(options: Options): void {
  try {
    localStorage.setItem(storageKey, JSON.stringify(options));
  } catch {
    // storage full or disabled: the choice lasts for this visit
  }
}

// A whole number of at least 1, or null.
function positive(text: string): number | null {
  const t = text.trim();
  if (!/^\d+(\.\d+)?$/.test(t)) return null;
  const n = Number(t);
  return n > 0 ? n : null;
}

// Why the options cannot be sent, or null when they can.
export function optionsProblem(o: Options): string | null {
  if (o.destination === "folder") {
    if (o.outputDir.trim() === "") return "Choose an output folder.";
    if (!o.outputDir.trim().startsWith("/")) return "The output folder must be an absolute path.";
  }
  if (o.mode === "target") {
    if (positive(o.targetSize) === null) return "Enter a target size above zero.";
    for (const [label, v] of [["Width", o.width], ["Height", o.height]] as const) {
      if (v.trim() !== "" && (!/^\d+$/.test(v.trim()) || Number(v) <= 0)) {
        return `${label} must be a whole number of pixels, or empty.`;
      }
    }
  }
  return null;
}

// The wire message for valid options (optionsProblem(o) === null). Without resetDates the
// server's own setting decides the results' dates (it keeps the originals' by default).
export function toWire(o: Options): MessageInitShape<typeof CompressOptionsSchema> {
  const outputDir = o.destination === "folder" ? o.outputDir.trim() : "";
  const resetDates = o.resetDates;
  if (o.mode === "format") return { outputDir, format: o.format, resetDates };
  const unit = o.targetUnit === "MB" ? 1024 * 1024 : 1024;
  const dim = (v: string) => (v.trim() === "" ? 0n : BigInt(v.trim()));
  return {
    outputDir,
    targetSize: BigInt(Math.round(positive(o.targetSize)! * unit)),
    targetWidth: dim(o.width),
    targetHeight: dim(o.height),
    resetDates,
  };
}
