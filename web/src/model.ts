// The page's model of the process's images as plain values, and every change to it as a pure
// function: the list read from the process merged into the rows the page shows, progress
// events, a run rebuilt after a reload, the selection. A change returns a new state and leaves
// every part it did not change as it was, so a view can tell what changed by identity: a row
// object is replaced only when that image's data changes.
import { CompressProgressResponse_Status, ListedImage_State } from "./gen/rpc_pb";
import { formatOfPath, splitPath } from "./format";

export type RowState = "imported" | "waiting" | "compressing" | "compressed" | "failed";

export interface Row {
  readonly key: string; // the id in decimal; ids are 64-bit
  readonly id: bigint;
  readonly path: string;
  readonly name: string;
  readonly folder: string;
  readonly format: string;
  readonly originalSize: number;
  readonly compressedSize: number;
  readonly state: RowState;
  readonly error: string;
  readonly replaced: boolean;
  // Counts compressions seen, so previews of an earlier result are not taken from the cache.
  readonly generation: number;
}

export interface PageState {
  readonly instanceId: string | null; // the process instance whose ids the rows hold
  readonly rows: readonly Row[]; // in the order the user sees them
  readonly index: ReadonlyMap<string, number>; // row key -> position in rows
  readonly selected: ReadonlySet<string>;
  readonly anchor: string | null; // where a shift-range starts
  readonly cursor: string | null; // the row the keyboard is on
  readonly run: ReadonlySet<string>; // ids sent for compression in the current run
  // Whether each image sent for compression was to replace its original, until the list says.
  readonly pendingReplaced: ReadonlyMap<string, boolean>;
  readonly compareKey: string | null; // the row the compare view shows
}

// What the page reads of the wire's messages (structurally the generated types).
export interface ImageInfo {
  id: bigint;
  path: string;
  originalSize: bigint;
  compressedSize: bigint;
}
export interface ListedImage {
  image?: ImageInfo;
  state: ListedImage_State;
  error: string;
  replaced: boolean;
}
export interface ImageList {
  instanceId: string;
  images: readonly ListedImage[];
}
export interface ProgressEvent {
  id: bigint;
  status: CompressProgressResponse_Status;
  compressedSize: bigint;
  error: string;
}

export const emptyPage: PageState = {
  instanceId: null,
  rows: [],
  index: new Map(),
  selected: new Set(),
  anchor: null,
  cursor: null,
  run: new Set(),
  pendingReplaced: new Map(),
  compareKey: null,
};

// An error the engine reports when the result was not smaller than the original: the
// original stays as it was.
export const notSmallerError = "COMPRESS_LARGER";
// The engine's error for an input its tools cannot take as it is.
export const notSupportedError = "FORMAT_NOT_SUPPORTED";
// Failures that leave the original as it was, in words: an image over the pixel limit, a
// compression ended by its time limit, and one ended by the server's shutdown.
const failureWords: Readonly<Record<string, string>> = {
  IMAGE_TOO_LARGE: "too large to compress (over the pixel limit), left unchanged",
  COMPRESS_TIMEOUT: "took longer than the time limit, left unchanged",
  CANCELLED: "cancelled as the server stopped, left unchanged",
  OUTPUT_NOT_REGULAR_FILE: "the output's name holds a link or another account's file; nothing written",
};

export function keptOriginal(row: Row): boolean {
  return row.state === "failed" && row.error.startsWith(notSmallerError);
}

export const canCompress = (r: Row) => r.state === "imported" || r.state === "failed";
export const canRestore = (r: Row) => r.state === "compressed";
export const canRemove = (r: Row) => r.state !== "waiting" && r.state !== "compressing";
export const canCompare = (r: Row) => r.state === "compressed";

// Why a GIF is refused: the one format choice that does not take GIFs is AVIF.
export const avifTakesNoGif = "AVIF output takes JPEG and PNG; choose WebP for GIFs";

// The text shown for a failed row: the engine's own text, except where the page knows better
// words for it. A PNG the tools cannot take as it is, is most often an animation, which the
// engine refuses rather than flatten; a GIF is refused only by the AVIF choice.
export function errorText(row: Row): string {
  if (row.format === "PNG" && row.error === notSupportedError) {
    return "not supported (for example an animated PNG), left unchanged";
  }
  if (row.format === "GIF" && row.error === notSupportedError) return avifTakesNoGif;
  return failureWords[row.error] ?? row.error;
}

export function rowFromInfo(info: ImageInfo): Row {
  const { name, folder } = splitPath(info.path);
  const compressedSize = Number(info.compressedSize);
  return {
    key: info.id.toString(),
    id: info.id,
    path: info.path,
    name,
    folder,
    format: formatOfPath(info.path),
    originalSize: Number(info.originalSize),
    compressedSize,
    state: compressedSize > 0 ? "compressed" : "imported",
    error: "",
    replaced: false,
    generation: 0,
  };
}

function rowStateOf(s: ListedImage_State): RowState {
  switch (s) {
    case ListedImage_State.WAITING:
      return "waiting";
    case ListedImage_State.COMPRESSING:
      return "compressing";
    case ListedImage_State.COMPRESSED:
      return "compressed";
    case ListedImage_State.FAILED:
      return "failed";
    default:
      return "imported";
  }
}

function sameRow(a: Row, b: Row): boolean {
  for (const k of Object.keys(a) as (keyof Row)[]) if (a[k] !== b[k]) return false;
  return true;
}

function indexOf(rows: readonly Row[]): Map<string, number> {
  return new Map(rows.map((r, i) => [r.key, i]));
}

function isQueued(r: Row | undefined): boolean {
  return r?.state === "waiting" || r?.state === "compressing";
}

export function rowOf(s: PageState, key: string): Row | undefined {
  const i = s.index.get(key);
  return i === undefined ? undefined : s.rows[i];
}

// The rows changed, with everything that names a row brought in line: keys of rows that are
// gone leave the selection, the run, the cursor and the compare view.
function withRows(s: PageState, rows: readonly Row[]): PageState {
  const index = indexOf(rows);
  // The same set when every key is still shown.
  const keep = (keys: ReadonlySet<string>) =>
    [...keys].every((k) => index.has(k)) ? keys : new Set([...keys].filter((k) => index.has(k)));
  return {
    ...s,
    rows,
    index,
    selected: keep(s.selected),
    run: keep(s.run),
    cursor: s.cursor !== null && index.has(s.cursor) ? s.cursor : null,
    compareKey: s.compareKey !== null && index.has(s.compareKey) ? s.compareKey : null,
  };
}

// One row changed by `change`; nothing when the key names no row.
function updateRow(s: PageState, key: string, change: (r: Row) => Row): PageState {
  const i = s.index.get(key);
  if (i === undefined) return s;
  const rows = s.rows.slice();
  rows[i] = change(rows[i]);
  return { ...s, rows };
}

// After a reload the page has no run of its own: the run is what the process still has queued
// or running.
export function runAfterReload(rows: readonly Row[]): Set<string> {
  return new Set(rows.filter(isQueued).map((r) => r.key));
}

// The process's list replaces the rows. Another instance's rows are dropped first, with the
// selection and the run, since its ids named other images. Rows keep the order the user saw;
// images this page did not know come after them, in the list's order. A row whose data did
// not change keeps its object.
export function applyList(prev: PageState, list: ImageList): PageState {
  const s = prev.instanceId === list.instanceId ? prev : { ...emptyPage, instanceId: list.instanceId };
  const fresh = new Map<string, Row>();
  for (const item of list.images) {
    if (!item.image) continue;
    const row = rowFromInfo(item.image);
    const before = rowOf(s, row.key);
    const state = rowStateOf(item.state);
    let generation = before?.generation ?? 0;
    if (before && before.state !== "compressed" && state === "compressed") generation++;
    const next: Row = {
      ...row,
      state,
      error: item.error,
      replaced: item.replaced,
      compressedSize: state === "compressed" ? row.compressedSize : 0,
      generation,
    };
    fresh.set(row.key, before && sameRow(before, next) ? before : next);
  }
  const rows: Row[] = [];
  for (const r of s.rows) {
    const row = fresh.get(r.key);
    if (row) rows.push(row);
    fresh.delete(r.key);
  }
  rows.push(...fresh.values());
  const next = withRows(s, rows);
  return next.run.size > 0 ? next : { ...next, run: runAfterReload(rows) };
}

// Images of a finished import, in the order the process sorted them; ids already shown are
// passed over.
export function addImages(s: PageState, images: readonly ImageInfo[]): PageState {
  const rows = s.rows.slice();
  const seen = new Set(s.index.keys());
  for (const info of images) {
    const row = rowFromInfo(info);
    if (seen.has(row.key)) continue;
    seen.add(row.key);
    rows.push(row);
  }
  return rows.length === s.rows.length ? s : withRows(s, rows);
}

export function removeRows(s: PageState, keys: Iterable<string>): PageState {
  const gone = new Set(keys);
  const rows = s.rows.filter((r) => !gone.has(r.key));
  return rows.length === s.rows.length ? s : withRows(s, rows);
}

// Whether every image of the run has ended (an image that is gone has).
export function runDone(s: PageState): boolean {
  for (const key of s.run) if (isQueued(rowOf(s, key))) return false;
  return true;
}

// Images queued by one compression request; a run that had ended is replaced by a new one.
export function markQueued(s: PageState, keys: readonly string[], replacing: boolean): PageState {
  const run = new Set(s.run.size > 0 && runDone(s) ? [] : s.run);
  const pendingReplaced = new Map(s.pendingReplaced);
  let next: PageState = s;
  for (const key of keys) {
    if (!s.index.has(key)) continue;
    next = updateRow(next, key, (r) => ({ ...r, state: "waiting", error: "" }));
    run.add(key);
    pendingReplaced.set(key, replacing);
  }
  return { ...next, run, pendingReplaced };
}

// One event of the progress stream. An event for an image the page does not show changes
// nothing.
export function applyProgress(s: PageState, e: ProgressEvent): PageState {
  const key = e.id.toString();
  if (!s.index.has(key)) return s;
  switch (e.status) {
    case CompressProgressResponse_Status.START: {
      const next = updateRow(s, key, (r) => ({ ...r, state: "compressing", error: "" }));
      return s.run.has(key) ? next : { ...next, run: new Set([...s.run, key]) };
    }
    case CompressProgressResponse_Status.SUCCESS:
      return updateRow(s, key, (r) => ({
        ...r,
        state: "compressed",
        compressedSize: Number(e.compressedSize),
        error: "",
        generation: r.generation + 1,
        replaced: s.pendingReplaced.get(key) ?? r.replaced,
      }));
    case CompressProgressResponse_Status.FAILED:
      return updateRow(s, key, (r) => ({ ...r, state: "failed", compressedSize: 0, error: e.error }));
    default:
      return s;
  }
}

export interface RunProgress {
  total: number; // images of the run still shown
  done: number; // of them ended: compressed, failed, kept, or restored meanwhile
  failed: number; // failed, not counting those that kept their original
  saved: number; // bytes saved by the compressed ones
}

export function runProgress(s: PageState): RunProgress {
  const p: RunProgress = { total: 0, done: 0, failed: 0, saved: 0 };
  for (const key of s.run) {
    const r = rowOf(s, key);
    if (!r) continue;
    p.total++;
    if (r.state === "compressed") {
      p.done++;
      p.saved += r.originalSize - r.compressedSize;
    } else if (r.state === "failed") {
      p.done++;
      if (!keptOriginal(r)) p.failed++;
    } else if (r.state === "imported") {
      p.done++; // restored meanwhile
    }
  }
  return p;
}

// Selection: one row, a toggle, the range from the anchor, everything, nothing.
export function selectOnly(s: PageState, key: string): PageState {
  return { ...s, selected: new Set([key]), anchor: key, cursor: key };
}

export function toggle(s: PageState, key: string): PageState {
  const selected = new Set(s.selected);
  if (!selected.delete(key)) selected.add(key);
  return { ...s, selected, anchor: key, cursor: key };
}

// The rows from the anchor (or `key` without one; the first row when the anchor is gone) to
// `key`, replacing the selection or added to it. The anchor stays.
export function selectRange(s: PageState, key: string, additive = false): PageState {
  const from = s.index.get(s.anchor ?? key) ?? 0;
  const to = s.index.get(key) ?? 0;
  const [a, b] = from <= to ? [from, to] : [to, from];
  const selected = new Set(additive ? s.selected : []);
  for (let i = a; i <= b && i < s.rows.length; i++) selected.add(s.rows[i].key);
  return { ...s, selected, cursor: key };
}

// Selects exactly the rows among `keys` that the page holds, with the cursor (and so the view)
// on the first of them in row order; unchanged when it holds none of them.
export function selectKeys(s: PageState, keys: Iterable<string>): PageState {
  const selected = new Set([...keys].filter((k) => s.index.has(k)));
  if (selected.size === 0) return s;
  const first = s.rows.find((r) => selected.has(r.key))!.key;
  return { ...s, selected, anchor: first, cursor: first };
}

export function selectAll(s: PageState): PageState {
  return { ...s, selected: new Set(s.rows.map((r) => r.key)) };
}

export function selectNone(s: PageState): PageState {
  return s.selected.size === 0 ? s : { ...s, selected: new Set() };
}

export function moveCursor(s: PageState, key: string): PageState {
  return { ...s, cursor: key };
}

export function selectedRows(s: PageState): Row[] {
  return s.rows.filter((r) => s.selected.has(r.key));
}

export function openCompare(s: PageState, key: string | null): PageState {
  return { ...s, compareKey: key };
}
