// Adding images: paths typed or pasted (one per line), or picked in the folder browser. While
// an import runs it shows the live count and the name last found.
import { useState } from "preact/hooks";
import { addPaths } from "../actions";
import { formatCount } from "../format";
import { useStore } from "../store";
import { FolderBrowser } from "./FolderBrowser";

export function AddPanel() {
  const s = useStore();
  const [text, setText] = useState("");
  const [browsing, setBrowsing] = useState(false);
  const busy = s.include !== null;
  const enabled = s.ready && !busy;
  const paths = text.split("\n").filter((l) => l.trim() !== "");

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!enabled || paths.length === 0) return;
    await addPaths(paths);
    setText("");
  };

  return (
    <section class="panel" aria-labelledby="add-title">
      <h2 id="add-title">Add images</h2>
      <form onSubmit={submit} class="add-form">
        <label class="field-label" for="add-paths">
          Files or folders, one path per line
        </label>
        <textarea
          id="add-paths"
          rows={2}
          placeholder="/home/me/Pictures"
          spellcheck={false}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void submit(e);
          }}
        />
        <div class="button-row">
          <button type="submit" class="primary" disabled={!enabled || paths.length === 0}>
            Add
          </button>
          <button type="button" disabled={!enabled} onClick={() => setBrowsing(true)}>
            Browse…
          </button>
        </div>
      </form>
      {s.include && (
        <div class="include-progress" role="status" aria-live="polite">
          <span class="spinner" aria-hidden="true" />
          <span>
            Found <strong class="include-count">{formatCount(s.include.count)}</strong>
            {s.include.count === 1 ? " image" : " images"}
          </span>
          <span class="include-name" title={s.include.name}>
            {s.include.name}
          </span>
        </div>
      )}
      <FolderBrowser
        open={browsing}
        mode="import"
        onClose={() => setBrowsing(false)}
        onPick={(picked) => {
          setBrowsing(false);
          void addPaths(picked);
        }}
      />
    </section>
  );
}
