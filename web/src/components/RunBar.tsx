// The overall progress of the current run: images done of those sent, bytes saved so far.
import { formatBytes, formatCount } from "../format";
import { keptOriginal, useStore } from "../store";

export function RunBar() {
  const s = useStore();
  if (s.run.size === 0) return null;
  let done = 0;
  let failed = 0;
  let saved = 0;
  let total = 0;
  for (const key of s.run) {
    const r = s.row(key);
    if (!r) continue;
    total++;
    if (r.state === "compressed") {
      done++;
      saved += r.originalSize - r.compressedSize;
    } else if (r.state === "failed") {
      done++;
      if (!keptOriginal(r)) failed++;
    } else if (r.state === "imported") {
      done++; // restored meanwhile
    }
  }
  const finished = done === total;
  const share = total > 0 ? done / total : 0;
  return (
    <div class={`runbar ${finished ? "finished" : ""}`} role="status" aria-live="polite">
      <div class="runbar-text">
        <span class="run-count">
          {finished ? "Finished" : "Compressing"}: {formatCount(done)} of {formatCount(total)}
        </span>
        <span class="run-saved">{formatBytes(saved)} saved</span>
        {failed > 0 && <span class="bad">{formatCount(failed)} failed</span>}
      </div>
      <div class="meter" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done} aria-label="Overall progress">
        <div class="meter-fill" style={{ width: `${(share * 100).toFixed(2)}%` }} />
      </div>
    </div>
  );
}
