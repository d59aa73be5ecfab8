// Original and compressed output of one image, side by side or overlaid under a slider, fitted
// to the window or at 100 %, with their sizes and dimensions.
import { useState } from "preact/hooks";
import { formatBytes, formatPercent } from "../format";
import { useStore, type Row } from "../store";
import { previewUrl } from "./ImageList";
import { Modal } from "./Modal";

type Layout = "side" | "slider";
type Zoom = "fit" | "actual";

export function CompareView() {
  const s = useStore();
  const row = s.compareKey ? s.row(s.compareKey) : undefined;
  return (
    <Modal open={!!row} onClose={() => s.openCompare(null)} title={row ? row.name : "Compare"} class="compare-dialog">
      {row && <Compare row={row} instance={s.instanceId} />}
    </Modal>
  );
}

interface Dims {
  w: number;
  h: number;
}

function Compare(props: { row: Row; instance: string | null }) {
  const r = props.row;
  const [layout, setLayout] = useState<Layout>("side");
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [split, setSplit] = useState(50);
  const [orig, setOrig] = useState<Dims | null>(null);
  const [comp, setComp] = useState<Dims | null>(null);
  const origUrl = previewUrl(props.instance, r, "original");
  const compUrl = previewUrl(props.instance, r, "compressed");
  const saved = r.originalSize - r.compressedSize;
  const dims = (d: Dims | null) => (d ? `${d.w} × ${d.h}` : "…");
  const measure = (set: (d: Dims) => void) => (e: Event) => {
    const img = e.currentTarget as HTMLImageElement;
    set({ w: img.naturalWidth, h: img.naturalHeight });
  };

  return (
    <div class={`compare zoom-${zoom}`}>
      <div class="compare-bar">
        <div class="segmented" role="radiogroup" aria-label="Layout">
          <label>
            <input type="radio" name="layout" checked={layout === "side"} onChange={() => setLayout("side")} />
            <span>Side by side</span>
          </label>
          <label>
            <input type="radio" name="layout" checked={layout === "slider"} onChange={() => setLayout("slider")} />
            <span>Slider</span>
          </label>
        </div>
        <div class="segmented" role="radiogroup" aria-label="Zoom">
          <label>
            <input type="radio" name="zoom" checked={zoom === "fit"} onChange={() => setZoom("fit")} />
            <span>Fit</span>
          </label>
          <label>
            <input type="radio" name="zoom" checked={zoom === "actual"} onChange={() => setZoom("actual")} />
            <span>100 %</span>
          </label>
        </div>
        <span class="spacer" />
        <span class="compare-saving">
          Saved <strong>{formatBytes(saved)}</strong> ({formatPercent(saved, r.originalSize)})
        </span>
      </div>
      {layout === "side" ? (
        <div class="compare-side">
          <figure class="compare-pane">
            <figcaption>
              <strong>Original</strong>
              <span data-compare="original">
                {formatBytes(r.originalSize)} · {dims(orig)}
              </span>
            </figcaption>
            <div class="compare-view">
              <img src={origUrl} alt={`Original of ${r.name}`} onLoad={measure(setOrig)} />
            </div>
          </figure>
          <figure class="compare-pane">
            <figcaption>
              <strong>Compressed</strong>
              <span data-compare="compressed">
                {formatBytes(r.compressedSize)} · {dims(comp)}
              </span>
            </figcaption>
            <div class="compare-view">
              <img src={compUrl} alt={`Compressed ${r.name}`} onLoad={measure(setComp)} />
            </div>
          </figure>
        </div>
      ) : (
        <div class="compare-slider">
          <div class="compare-captions">
            <span>
              <strong>Original</strong> {formatBytes(r.originalSize)} · {dims(orig)}
            </span>
            <span>
              <strong>Compressed</strong> {formatBytes(r.compressedSize)} · {dims(comp)}
            </span>
          </div>
          <div class="compare-view stack">
            <div class="stack-inner">
              <img src={compUrl} alt={`Compressed ${r.name}`} onLoad={measure(setComp)} />
              <img
                src={origUrl}
                alt={`Original of ${r.name}`}
                class="stack-top"
                onLoad={measure(setOrig)}
                style={{ clipPath: `inset(0 ${100 - split}% 0 0)` }}
              />
              <span class="stack-line" style={{ left: `${split}%` }} aria-hidden="true" />
            </div>
          </div>
          <input
            type="range"
            min={0}
            max={100}
            value={split}
            aria-label="Original on the left, compressed on the right"
            onInput={(e) => setSplit(Number(e.currentTarget.value))}
          />
        </div>
      )}
    </div>
  );
}
