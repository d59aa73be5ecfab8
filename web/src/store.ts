// The page's model of the process's images: rows in import order, the selection, the current
// run's progress and the connection. Views read it directly and re-render through useStore(),
// which batches every change of one animation frame into one render.
import { useEffect, useState } from "preact/hooks";
import type { ListResponse, TaskImageInfo } from "./gen/rpc_pb";
import { ListedImage_State } from "./gen/rpc_pb";
import { formatOfPath, splitPath } from "./format";

export type RowState = "imported" | "waiting" | "compressing" | "compressed" | "failed";

export interface Row {
  key: string; // the id in decimal; ids are 64-bit
  id: bigint;
  path: string;
  name: string;
  folder: string;
  format: string;
  originalSize: number;
  compressedSize: number;
  state: RowState;
  error: string;
  replaced: boolean;
  // Counts compressions seen, so previews of an earlier result are not taken from the cache.
  generation: number;
}

export type Connection = "connecting" | "online" | "offline";

export interface IncludeStatus {
  count: number;
  name: string;
}

// An error the engine reports when the result was not smaller than the original: the
// original stays as it was.
export const notSmallerError = "COMPRESS_LARGER";

export function keptOriginal(row: Row): boolean {
  return row.state === "failed" && row.error.startsWith(notSmallerError);
}

export const canCompress = (r: Row) => r.state === "imported" || r.state === "failed";
export const canRestore = (r: Row) => r.state === "compressed";
export const canRemove = (r: Row) => r.state !== "waiting" && r.state !== "compressing";
export const canCompare = (r: Row) => r.state === "compressed";

class Store {
  rows: Row[] = [];
  private index = new Map<string, number>();
  selected = new Set<string>();
  anchor: string | null = null; // where a shift-range starts
  cursor: string | null = null; // the row the keyboard is on
  connection: Connection = "connecting";
  instanceId: string | null = null;
  // True once the current connection's list is in: until then no action may be sent, since ids
  // of another instance would name other images.
  ready = false;
  include: IncludeStatus | null = null;
  run = new Set<string>(); // ids sent for compression in the current run
  // Whether each image sent for compression was to replace its original, until the list says.
  pendingReplaced = new Map<string, boolean>();
  message: { text: string; error: boolean } | null = null;
  compareKey: string | null = null;

  private listeners = new Set<() => void>();
  private scheduled = false;

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  changed(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      for (const fn of this.listeners) fn();
    });
  }

  row(key: string): Row | undefined {
    const i = this.index.get(key);
    return i === undefined ? undefined : this.rows[i];
  }

  private reindex(): void {
    this.index.clear();
    this.rows.forEach((r, i) => this.index.set(r.key, i));
  }

  private newRow(info: TaskImageInfo): Row {
    const path = info.path;
    const { name, folder } = splitPath(path);
    const compressedSize = Number(info.compressedSize);
    return {
      key: info.id.toString(),
      id: info.id,
      path,
      name,
      folder,
      format: formatOfPath(path),
      originalSize: Number(info.originalSize),
      compressedSize,
      state: compressedSize > 0 ? "compressed" : "imported",
      error: "",
      replaced: false,
      generation: 0,
    };
  }

  // The process's list replaces the rows. Another instance's rows are dropped first, with the
  // selection and the run, since its ids named other images.
  applyList(list: ListResponse): void {
    if (this.instanceId !== list.instanceId) {
      this.instanceId = list.instanceId;
      this.selected.clear();
      this.anchor = this.cursor = this.compareKey = null;
      this.run.clear();
      this.pendingReplaced.clear();
      this.rows = [];
    }
    const old = new Map(this.rows.map((r) => [r.key, r]));
    const fresh = new Map<string, Row>();
    for (const item of list.images) {
      if (!item.image) continue;
      const row = this.newRow(item.image);
      const before = old.get(row.key);
      row.state = stateOf(item.state);
      row.error = item.error;
      row.replaced = item.replaced;
      if (row.state !== "compressed") row.compressedSize = 0;
      row.generation = before?.generation ?? 0;
      if (before && before.state !== "compressed" && row.state === "compressed") row.generation++;
      fresh.set(row.key, row);
    }
    // Rows keep the order the user saw; images this page did not know come after them.
    this.rows = [];
    for (const r of old.values()) {
      const row = fresh.get(r.key);
      if (row) this.rows.push(row);
      fresh.delete(r.key);
    }
    this.rows.push(...fresh.values());
    this.reindex();
    for (const key of [...this.selected]) if (!this.index.has(key)) this.selected.delete(key);
    for (const key of [...this.run]) if (!this.index.has(key)) this.run.delete(key);
    if (this.run.size === 0) {
      // After a reload the run is what is still queued or running.
      for (const r of this.rows) if (r.state === "waiting" || r.state === "compressing") this.run.add(r.key);
    }
    if (this.cursor && !this.index.has(this.cursor)) this.cursor = null;
    if (this.compareKey && !this.row(this.compareKey)) this.compareKey = null;
    this.changed();
  }

  // Images of a finished import, in the order the process sorted them.
  addImages(images: TaskImageInfo[]): void {
    for (const info of images) {
      const key = info.id.toString();
      if (this.index.has(key)) continue;
      this.index.set(key, this.rows.length);
      this.rows.push(this.newRow(info));
    }
    this.changed();
  }

  removeRows(keys: Iterable<string>): void {
    const gone = new Set(keys);
    this.rows = this.rows.filter((r) => !gone.has(r.key));
    for (const k of gone) {
      this.selected.delete(k);
      this.run.delete(k);
    }
    this.reindex();
    if (this.cursor && gone.has(this.cursor)) this.cursor = null;
    if (this.compareKey && gone.has(this.compareKey)) this.compareKey = null;
    this.changed();
  }

  // Marks images as queued for one compression request.
  markQueued(keys: string[], replacing: boolean): void {
    if (this.run.size > 0 && this.runDone()) this.run.clear();
    for (const key of keys) {
      const row = this.row(key);
      if (!row) continue;
      row.state = "waiting";
      row.error = "";
      this.run.add(key);
      this.pendingReplaced.set(key, replacing);
    }
    this.changed();
  }

  started(key: string): void {
    const row = this.row(key);
    if (!row) return;
    row.state = "compressing";
    row.error = "";
    this.run.add(key);
    this.changed();
  }

  succeeded(key: string, compressedSize: number): void {
    const row = this.row(key);
    if (!row) return;
    row.state = "compressed";
    row.compressedSize = compressedSize;
    row.error = "";
    row.generation++;
    row.replaced = this.pendingReplaced.get(key) ?? row.replaced;
    this.changed();
  }

  failed(key: string, error: string): void {
    const row = this.row(key);
    if (!row) return;
    row.state = "failed";
    row.compressedSize = 0;
    row.error = error;
    this.changed();
  }

  runDone(): boolean {
    for (const key of this.run) {
      const s = this.row(key)?.state;
      if (s === "waiting" || s === "compressing") return false;
    }
    return true;
  }

  setConnection(c: Connection): void {
    this.connection = c;
    if (c !== "online") this.ready = false;
    this.changed();
  }

  setReady(): void {
    this.ready = true;
    this.changed();
  }

  setInclude(status: IncludeStatus | null): void {
    this.include = status;
    this.changed();
  }

  say(text: string, error = false): void {
    this.message = { text, error };
    this.changed();
  }

  // Selection: one row, a toggle, the range from the anchor, everything, nothing.
  selectOnly(key: string): void {
    this.selected = new Set([key]);
    this.anchor = this.cursor = key;
    this.changed();
  }

  toggle(key: string): void {
    if (this.selected.has(key)) this.selected.delete(key);
    else this.selected.add(key);
    this.anchor = this.cursor = key;
    this.changed();
  }

  selectRange(key: string, additive = false): void {
    const from = this.index.get(this.anchor ?? key) ?? 0;
    const to = this.index.get(key) ?? 0;
    const [a, b] = from <= to ? [from, to] : [to, from];
    if (!additive) this.selected.clear();
    for (let i = a; i <= b; i++) this.selected.add(this.rows[i].key);
    this.cursor = key;
    this.changed();
  }

  selectAll(): void {
    this.selected = new Set(this.rows.map((r) => r.key));
    this.changed();
  }

  selectNone(): void {
    this.selected.clear();
    this.changed();
  }

  selectedRows(): Row[] {
    return this.rows.filter((r) => this.selected.has(r.key));
  }

  indexOf(key: string): number {
    return this.index.get(key) ?? -1;
  }

  openCompare(key: string | null): void {
    this.compareKey = key;
    this.changed();
  }
}

function stateOf(s: ListedImage_State): RowState {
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

export const store = new Store();

// Re-renders the calling component after each batch of store changes.
export function useStore(): Store {
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((t) => t + 1)), []);
  return store;
}
