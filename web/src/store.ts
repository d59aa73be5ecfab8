// The page's one holder of state: the model of the images (model.ts, changed only through its
// pure functions), the connection, the import in progress and the status message. Views read
// it through useStore(), which batches every change of one animation frame into one render;
// useSelect() re-renders a view only when the part it reads has changed.
import { useEffect, useRef, useState } from "preact/hooks";
import * as model from "./model";
import type { ImageInfo, ImageList, PageState, ProgressEvent, Row } from "./model";

export { canCompare, canCompress, canRemove, canRestore, errorText, keptOriginal, notSmallerError } from "./model";
export type { Row, RowState } from "./model";

export type Connection = "connecting" | "online" | "offline";

export interface IncludeStatus {
  count: number;
  name: string;
}

class Store {
  page: PageState = model.emptyPage;
  connection: Connection = "connecting";
  // True once the current connection's list is in: until then no action may be sent, since ids
  // of another instance would name other images.
  ready = false;
  include: IncludeStatus | null = null;
  message: { text: string; error: boolean } | null = null;

  private listeners = new Set<() => void>();
  private scheduled = false;

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      for (const fn of this.listeners) fn();
    });
  }

  private set(page: PageState): void {
    if (page === this.page) return;
    this.page = page;
    this.changed();
  }

  get rows(): readonly Row[] {
    return this.page.rows;
  }
  get selected(): ReadonlySet<string> {
    return this.page.selected;
  }
  get cursor(): string | null {
    return this.page.cursor;
  }
  get run(): ReadonlySet<string> {
    return this.page.run;
  }
  get instanceId(): string | null {
    return this.page.instanceId;
  }
  get compareKey(): string | null {
    return this.page.compareKey;
  }
  row(key: string): Row | undefined {
    return model.rowOf(this.page, key);
  }
  indexOf(key: string): number {
    return this.page.index.get(key) ?? -1;
  }
  selectedRows(): Row[] {
    return model.selectedRows(this.page);
  }
  runDone(): boolean {
    return model.runDone(this.page);
  }

  applyList(list: ImageList): void {
    this.set(model.applyList(this.page, list));
  }
  addImages(images: readonly ImageInfo[]): void {
    this.set(model.addImages(this.page, images));
  }
  removeRows(keys: Iterable<string>): void {
    this.set(model.removeRows(this.page, keys));
  }
  markQueued(keys: string[], replacing: boolean): void {
    this.set(model.markQueued(this.page, keys, replacing));
  }
  applyProgress(e: ProgressEvent): void {
    this.set(model.applyProgress(this.page, e));
  }
  selectOnly(key: string): void {
    this.set(model.selectOnly(this.page, key));
  }
  toggle(key: string): void {
    this.set(model.toggle(this.page, key));
  }
  selectRange(key: string, additive = false): void {
    this.set(model.selectRange(this.page, key, additive));
  }
  selectKeys(keys: Iterable<string>): void {
    this.set(model.selectKeys(this.page, keys));
  }
  selectAll(): void {
    this.set(model.selectAll(this.page));
  }
  selectNone(): void {
    this.set(model.selectNone(this.page));
  }
  moveCursor(key: string): void {
    this.set(model.moveCursor(this.page, key));
  }
  openCompare(key: string | null): void {
    this.set(model.openCompare(this.page, key));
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
}

export type { Store };
export const store = new Store();

// Re-renders the calling component after each batch of store changes.
export function useStore(): Store {
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((t) => t + 1)), []);
  return store;
}

// The part of the store `select` picks; the calling component re-renders only when that part
// changes (compared by identity), so `select` should pick a value, not build a new object.
export function useSelect<T>(select: (s: Store) => T): T {
  const [, setTick] = useState(0);
  const pick = useRef(select);
  pick.current = select;
  const value = select(store);
  const shown = useRef(value);
  shown.current = value;
  useEffect(
    () =>
      store.subscribe(() => {
        if (!Object.is(pick.current(store), shown.current)) setTick((t) => t + 1);
      }),
    [],
  );
  return value;
}
