// The compression options. Where the result goes (in place, originals kept as backups, or an
// output folder) and either a format choice or a target size with optional dimensions: the
// engine applies dimensions only with a target size, ignores WebP with one and refuses AVIF
// with one. Last, whether
// the results' file dates are reset instead of kept.
import { useState } from "preact/hooks";
import { avifTakesNoGif } from "../model";
import { optionsProblem, type Options } from "../options";
import { FolderBrowser } from "./FolderBrowser";

export function OptionsPanel(props: { options: Options; onChange: (o: Options) => void }) {
  const o = props.options;
  const set = (patch: Partial<Options>) => props.onChange({ ...o, ...patch });
  const [browsing, setBrowsing] = useState(false);
  const problem = optionsProblem(o);

  return (
    <section class="panel" aria-labelledby="options-title">
      <h2 id="options-title">Options</h2>

      <fieldset class="choice">
        <legend>Save to</legend>
        <label class="radio">
          <input type="radio" name="destination" checked={o.destination === "inPlace"} onChange={() => set({ destination: "inPlace" })} />
          <span>
            Replace the originals
            {o.destination === "inPlace" && <small>Backups are kept, so you can restore.</small>}
          </span>
        </label>
        <label class="radio">
          <input type="radio" name="destination" checked={o.destination === "folder"} onChange={() => set({ destination: "folder" })} />
          <span>
            An output folder
            {o.destination === "folder" && <small>The originals stay untouched.</small>}
          </span>
        </label>
        {o.destination === "folder" && (
          <div class="inline-field">
            <input
              type="text"
              aria-label="Output folder"
              placeholder="/home/me/Compressed"
              spellcheck={false}
              value={o.outputDir}
              onInput={(e) => set({ outputDir: e.currentTarget.value })}
            />
            <button type="button" onClick={() => setBrowsing(true)}>
              Browse…
            </button>
          </div>
        )}
      </fieldset>

      <fieldset class="choice">
        <legend>Compression</legend>
        <div class="segmented" role="radiogroup" aria-label="Compression">
          <label>
            <input type="radio" name="mode" checked={o.mode === "format"} onChange={() => set({ mode: "format" })} />
            <span>Best quality</span>
          </label>
          <label>
            <input type="radio" name="mode" checked={o.mode === "target"} onChange={() => set({ mode: "target" })} />
            <span>Target size</span>
          </label>
        </div>
        {o.mode === "format" ? (
          <label class="field">
            <span class="field-label">Format</span>
            <select value={o.format} onChange={(e) => set({ format: e.currentTarget.value as Options["format"] })}>
              <option value="">Keep the format</option>
              <option value="webp_lossy">WebP, lossy</option>
              <option value="webp_lossless">WebP, lossless</option>
              <option value="avif">AVIF</option>
            </select>
            {o.format === "avif" && <small class="muted">{avifTakesNoGif}</small>}
          </label>
        ) : (
          <div class="target-fields">
            <label class="field">
              <span class="field-label">At most</span>
              <span class="inline-field">
                <input
                  type="number"
                  min="1"
                  step="any"
                  inputMode="decimal"
                  aria-label="Target size"
                  value={o.targetSize}
                  onInput={(e) => set({ targetSize: e.currentTarget.value })}
                />
                <select aria-label="Unit" value={o.targetUnit} onChange={(e) => set({ targetUnit: e.currentTarget.value as Options["targetUnit"] })}>
                  <option value="KB">KB</option>
                  <option value="MB">MB</option>
                </select>
              </span>
            </label>
            <div class="dims">
              <label class="field">
                <span class="field-label">Width</span>
                <input type="number" min="1" step="1" placeholder="any" value={o.width} onInput={(e) => set({ width: e.currentTarget.value })} />
              </label>
              <span class="dims-x" aria-hidden="true">×</span>
              <label class="field">
                <span class="field-label">Height</span>
                <input type="number" min="1" step="1" placeholder="any" value={o.height} onInput={(e) => set({ height: e.currentTarget.value })} />
              </label>
            </div>
            <small class="muted">Keeps the format. Width and height are optional, in pixels.</small>
          </div>
        )}
      </fieldset>

      <fieldset class="choice">
        <legend>File dates</legend>
        <label class="radio">
          <input type="checkbox" name="reset-dates" checked={o.resetDates} onChange={(e) => set({ resetDates: e.currentTarget.checked })} />
          <span>
            Reset to the time of compression
            {!o.resetDates && <small>Results keep the modification time of their originals.</small>}
          </span>
        </label>
      </fieldset>
      {problem && (
        <p class="notice warn" role="alert">
          {problem}
        </p>
      )}
      <FolderBrowser
        open={browsing}
        mode="folder"
        start={o.outputDir.trim().startsWith("/") ? o.outputDir.trim() : ""}
        onClose={() => setBrowsing(false)}
        onPick={([dir]) => {
          setBrowsing(false);
          set({ outputDir: dir });
        }}
      />
    </section>
  );
}
