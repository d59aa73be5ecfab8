// The list of images, virtualized: only the rows in view (and a few around them) are in the
// document, so ten thousand images scroll as smoothly as ten. Thumbnails load only for rows
// in view once scrolling pauses, so a fast scroll does not ask for every preview it passes.
// Keyboard: arrows, Page Up/Down, Home/End move; Shift extends; Space toggles; Ctrl+A selects
// all; Escape clears; Enter compares. A row re-renders only when its own props change: its
// image's data, its selection, the cursor on it, or whether scrolling has settled.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatBytes, formatCount, formatPercent } from "../format";
import { memo } from "../memo";
import { countRowRender } from "../render_probe";
import { canCompare, errorText, keptOriginal, store, useStore, type Row } from "../store";

export const rowHeight = 60;
const overscan = 6;
const settleMs = 140;
const loadedThumbs = new Set<string>();

export function previewUrl(instance: string | null, row: Row, type: "thumbnail" | "original" | "compressed" | "difference"): string {
  // The query keeps one instance's or one compression's picture out of another's cache entry.
  return `/image/${row.key}/${type}?i=${encodeURIComponent(instance ?? "")}&g=${row.generation}`;
}

export function ImageList() {
  const s = useStore();
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewH, setViewH] = useState(600);
  const [settled, setSettled] = useState(true);
  const settleTimer = useRef<ReturnType<typeof setTimeout>>();

  useLayoutEffect(() => {
    const el = box.current!;
    const ro = new ResizeObserver(() => setViewH(el.clientHeight));
    ro.observe(el);
    setViewH(el.clientHeight);
    return () => ro.disconnect();
  }, []);

  const onScroll = () => {
    setScrollTop(box.current!.scrollTop);
    setSettled(false);
    clearTimeout(settleTimer.current);
    settleTimer.current = setTimeout(() => setSettled(true), settleMs);
  };

  // Keeps the keyboard's row in view.
  const reveal = (i: number) => {
    const el = box.current!;
    const top = i * rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
  };

  const rows = s.rows;
  useEffect(() => {
    if (s.cursor) {
      const i = s.indexOf(s.cursor);
      if (i >= 0) reveal(i);
    }
  }, [s.cursor]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (rows.length === 0) return;
    const cur = s.cursor ? s.indexOf(s.cursor) : -1;
    const page = Math.max(1, Math.floor(viewH / rowHeight) - 1);
    let next: number | null = null;
    switch (e.key) {
      case "ArrowDown":
        next = Math.min(rows.length - 1, cur + 1);
        break;
      case "ArrowUp":
        next = Math.max(0, cur < 0 ? 0 : cur - 1);
        break;
      case "PageDown":
        next = Math.min(rows.length - 1, cur + page);
        break;
      case "PageUp":
        next = Math.max(0, cur - page);
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = rows.length - 1;
        break;
      case " ":
        if (s.cursor) s.toggle(s.cursor);
        e.preventDefault();
        return;
      case "Enter": {
        const r = s.cursor ? s.row(s.cursor) : undefined;
        if (r && canCompare(r)) s.openCompare(r.key);
        return;
      }
      case "Escape":
        s.selectNone();
        return;
      case "a":
      case "A":
        if (e.ctrlKey || e.metaKey) {
          s.selectAll();
          e.preventDefault();
        }
        return;
      default:
        return;
    }
    e.preventDefault();
    const key = rows[next].key;
    if (e.shiftKey) s.selectRange(key);
    else if (e.ctrlKey || e.metaKey) s.moveCursor(key);
    else s.selectOnly(key);
  };

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(rows.length, Math.ceil((scrollTop + viewH) / rowHeight) + overscan);
  const allSelected = rows.length > 0 && s.selected.size === rows.length;

  return (
    <div class="list">
      <div class="list-head" role="presentation">
        <span class="col-check">
          <input
            type="checkbox"
            aria-label="Select all"
            checked={allSelected}
            indeterminate={s.selected.size > 0 && !allSelected}
            disabled={rows.length === 0}
            onChange={() => (allSelected ? s.selectNone() : s.selectAll())}
          />
        </span>
        <span class="col-thumb" />
        <span class="col-name">Name</span>
        <span class="col-format">Type</span>
        <span class="col-size original-size">Original</span>
        <span class="col-size compressed-size">
          <span class="wide-only">Compressed</span>
          <span class="narrow-only">After</span>
        </span>
        <span class="col-saving">Saving</span>
        <span class="col-state">State</span>
      </div>
      <div
        class="list-body"
        ref={box}
        tabIndex={0}
        role="listbox"
        aria-multiselectable="true"
        aria-label="Images"
        aria-activedescendant={s.cursor ? `row-${s.cursor}` : undefined}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
      >
        {rows.length === 0 ? (
          <EmptyState />
        ) : (
          <div class="list-spacer" style={{ height: `${rows.length * rowHeight}px` }}>
            {rows.slice(first, last).map((r, j) => (
              <ImageRow
                key={r.key}
                row={r}
                top={(first + j) * rowHeight}
                selected={s.selected.has(r.key)}
                cursor={s.cursor === r.key}
                thumb={previewUrl(s.instanceId, r, "thumbnail")}
                settled={settled}
              />
            ))}
          </div>
        )}
      </div>
      <div class="list-foot">
        <span class="selection-info" aria-live="polite">
          {rows.length === 0 ? "" : `${formatCount(s.selected.size)} of ${formatCount(rows.length)} selected`}
        </span>
        <span class="muted keys-hint">Shift+click selects a range · Ctrl+A all · Enter compares</span>
      </div>
    </div>
  );
}

// The rows' handlers act on the store by the row's key, so they are the same functions on
// every render and never make a row re-render.
function onRowClick(e: MouseEvent, r: Row) {
  if (e.shiftKey) store.selectRange(r.key, e.ctrlKey || e.metaKey);
  else if (e.ctrlKey || e.metaKey) store.toggle(r.key);
  else store.selectOnly(r.key);
}

function onRowOpen(r: Row) {
  if (canCompare(r)) store.openCompare(r.key);
}

const ImageRow = memo(function ImageRow(props: {
  row: Row;
  top: number;
  selected: boolean;
  cursor: boolean;
  thumb: string;
  settled: boolean;
}) {
  const r = props.row;
  if (__TEST_HOOKS__) countRowRender(r.key);
  const showThumb = props.settled || loadedThumbs.has(props.thumb);
  const saved = r.state === "compressed" ? r.originalSize - r.compressedSize : 0;
  return (
    <div
      id={`row-${r.key}`}
      class={`row state-${r.state}${props.selected ? " selected" : ""}${props.cursor ? " cursor" : ""}`}
      role="option"
      aria-selected={props.selected}
      data-id={r.key}
      data-path={r.path}
      data-state={r.state}
      style={{ transform: `translateY(${props.top}px)` }}
      onClick={(e) => onRowClick(e, r)}
      onDblClick={() => onRowOpen(r)}
    >
      <span class="col-check">
        <input
          type="checkbox"
          tabIndex={-1}
          aria-label={`Select ${r.name}`}
          checked={props.selected}
          onClick={(e) => e.stopPropagation()}
          onChange={() => store.toggle(r.key)}
        />
      </span>
      <span class="col-thumb">
        {showThumb ? (
          <img src={props.thumb} alt="" loading="lazy" decoding="async" width={44} height={44} onLoad={() => loadedThumbs.add(props.thumb)} />
        ) : (
          <span class="thumb-placeholder" />
        )}
      </span>
      <span class="col-name">
        <span class="name" title={r.path}>
          {r.name}
        </span>
        <span class="folder" title={r.folder}>
          <bdi dir="ltr">{r.folder}</bdi>
        </span>
      </span>
      <span class="col-format">{r.format}</span>
      <span class="col-size original-size">{formatBytes(r.originalSize)}</span>
      <span class="col-size compressed-size" data-bytes={r.state === "compressed" ? r.compressedSize : undefined}>
        {r.state === "compressed" ? formatBytes(r.compressedSize) : "–"}
      </span>
      <span class="col-saving">{r.state === "compressed" ? <SavingBar saved={saved} before={r.originalSize} /> : "–"}</span>
      <span class="col-state">
        <StateBadge row={r} />
      </span>
    </div>
  );
});

function SavingBar(props: { saved: number; before: number }) {
  const share = props.before > 0 ? Math.max(0, Math.min(1, props.saved / props.before)) : 0;
  return (
    <span class="saving">
      <span class="saving-text">{formatPercent(props.saved, props.before)}</span>
      <span class="saving-track" aria-hidden="true">
        <span class="saving-fill" style={{ width: `${(share * 100).toFixed(1)}%` }} />
      </span>
    </span>
  );
}

function StateBadge(props: { row: Row }) {
  const r = props.row;
  if (keptOriginal(r)) {
    return (
      <span class="badge kept" title="The result was not smaller, so the original was kept">
        kept the original
      </span>
    );
  }
  switch (r.state) {
    case "imported":
      return <span class="badge idle">ready</span>;
    case "waiting":
      return <span class="badge waiting">waiting</span>;
    case "compressing":
      return (
        <span class="badge busy">
          <span class="spinner small" aria-hidden="true" />
          compressing
        </span>
      );
    case "compressed":
      return (
        <span class="badge done" title={r.replaced ? "Replaced the original; a backup is kept" : "Written to the output folder"}>
          done
        </span>
      );
    case "failed":
      return (
        <span class="failed-cell">
          <span class="badge failed">failed</span>
          <span class="error-text" title={errorText(r) === r.error ? r.error : `${errorText(r)} (${r.error})`}>
            {errorText(r)}
          </span>
        </span>
      );
  }
}

function EmptyState() {
  return (
    <div class="empty">
      <svg viewBox="0 0 64 64" aria-hidden="true">
        <rect x="8" y="14" width="48" height="38" rx="6" />
        <path d="M16 44l10-13 8 9 5-6 9 10" />
        <circle cx="42" cy="25" r="4" />
      </svg>
      <p class="empty-title">No images yet</p>
      <p class="muted">Type a folder path or browse for one under “Add images”.</p>
    </div>
  );
}
