// Original and compressed output of one image, side by side, overlaid under a slider, or the
// map of their differences over the output, fitted to the window or at 100 %, with their sizes
// and dimensions and the perceptual score (a spinner while it is computed).
import { useEffect, useState } from "preact/hooks";
import { formatBytes, formatPercent } from "../format";
import { useStore, type Row } from "../store";
import { previewUrl } from "./ImageList";
import { Modal } from "./Modal";
import { formatScore, useScore, type ScoreState } from "../score";

type Layout = "side" | "slider" | "differences";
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
  const diffUrl = previewUrl(props.instance, r, "difference");
  const score = useScore(r.id, r.generation);
  // The map is made on the first request, which may take seconds for a large photo.
  const [map, setMap] = useState<"loading" | "shown" | "none">("loading");
  useEffect(() => setMap("loading"), [diffUrl]);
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
          <label>
            <input type="radio" name="layout" checked={layout === "differences"} onChange={() => setLayout("differences")} />
            <span>Differences</span>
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
        <ScoreBadge score={score} />
      </div>
      {layout === "differences" ? (
        <div class="compare-slider">
          <div class="compare-captions">
            <span>
              <strong>Differences</strong> over the compressed image · {dims(comp)}
              {map === "loading" && (
                <span class="compare-map-state" data-map="loading">
                  {" "}
                  <span class="spinner small" role="status" aria-label="Making the map" /> making the map…
                </span>
              )}
              {map === "none" && (
                <span class="compare-map-state" data-map="none">
                  {" "}
                  · no map{score.error ? `: ${score.error}` : ""}
                </span>
              )}
            </span>
            <DifferenceLegend />
          </div>
          <div class="compare-view stack">
            <div class="stack-inner differences">
              <img src={compUrl} alt={`Compressed ${r.name}`} class="differences-base" onLoad={measure(setComp)} />
              <img
                src={diffUrl}
                alt={`Differences of ${r.name}`}
                class="stack-top differences-map"
                onLoad={() => setMap("shown")}
                onError={() => setMap("none")}
              />
            </div>
          </div>
        </div>
      ) : layout === "side" ? (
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

function ScoreBadge(props: { score: ScoreState }) {
  const s = props.score;
  if (s.pending) {
    return (
      <span class="compare-score" data-score="pending" aria-live="polite">
        <span class="spinner small" role="status" aria-label="Computing the score" /> Score…
      </span>
    );
  }
  if (s.error !== undefined || s.score === undefined) {
    return (
      <span class="compare-score" data-score="error" title={s.error}>
        No score: {s.error}
      </span>
    );
  }
  const notes = [s.scaled ? "original scaled" : "", s.firstFrameOnly ? "first frame only" : ""].filter((n) => n);
  return (
    <span class="compare-score" data-score={formatScore(s.score)} aria-live="polite">
      Score <strong>{formatScore(s.score)}</strong> {s.reading}
      {notes.length > 0 && <span class="compare-score-notes"> ({notes.join(", ")})</span>}
    </span>
  );
}

// The map's colour scale: what the score would lose were every pixel like this one.
function DifferenceLegend() {
  return (
    <span class="difference-legend" aria-label="Dark: costs under 0.1 point; bright: up to 30 points">
      <span>dark &lt; 0.1</span>
      <span class="difference-ramp" aria-hidden="true" />
      <span>30 points</span>
    </span>
  );
}
