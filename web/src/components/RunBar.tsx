// The overall progress of the current run: images done of those sent, bytes saved so far.
import { formatBytes, formatCount } from "../format";
import { runProgress } from "../model";
import { useStore } from "../store";

export function RunBar() {
  const s = useStore();
  if (s.run.size === 0) return null;
  const { done, failed, saved, total } = runProgress(s.page);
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
