// A modal browser over the process's folder listing, starting at the home folder. In "import"
// mode it picks folders and image files (several, by their check boxes, or the folder shown);
// in "folder" mode it picks the folder shown. Names that are not valid UTF-8 can be opened but
// not picked: the service takes paths as text.
import { useEffect, useRef, useState } from "preact/hooks";
import { formatBytes, formatCount } from "../format";
import { listFolder, textPath, type FolderListing, type FolderTarget } from "../folders";
import { Modal } from "./Modal";

export function FolderBrowser(props: {
  open: boolean;
  mode: "import" | "folder";
  start?: string;
  onClose: () => void;
  onPick: (paths: string[]) => void;
}) {
  return (
    <Modal
      open={props.open}
      onClose={props.onClose}
      title={props.mode === "import" ? "Add from a folder" : "Choose the output folder"}
      class="browser-dialog"
    >
      <Browser {...props} />
    </Modal>
  );
}

function Browser(props: { mode: "import" | "folder"; start?: string; onClose: () => void; onPick: (paths: string[]) => void }) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [typed, setTyped] = useState("");
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const listRef = useRef<HTMLUListElement>(null);

  const open = async (target: FolderTarget): Promise<boolean> => {
    setLoading(true);
    try {
      const l = await listFolder(target);
      setListing(l);
      setTyped(l.path);
      setChecked(new Set());
      setError(null);
      listRef.current?.scrollTo(0, 0);
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      return false;
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    // An output folder that does not exist yet opens the home folder instead.
    void open({ path: props.start ?? "" }).then((ok) => ok || !props.start || open({ path: "" }));
  }, []);

  const toggle = (path: string) => {
    const next = new Set(checked);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setChecked(next);
  };

  const shown = listing?.entries ?? [];
  const here = listing ? textPath(listing) : null;
  const images = shown.filter((e) => !e.dir).length;

  return (
    <div class="browser">
      <form
        class="browser-path"
        onSubmit={(e) => {
          e.preventDefault();
          void open({ path: typed.trim() });
        }}
      >
        <button
          type="button"
          class="icon-button"
          aria-label="Up one folder"
          title="Up one folder"
          disabled={!listing?.parent || loading}
          onClick={() => listing?.parentRef && void open({ ref: listing.parentRef })}
        >
          <svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 19V5M5 12l7-7 7 7" /></svg>
        </button>
        <input
          type="text"
          aria-label="Folder path"
          spellcheck={false}
          value={typed}
          onInput={(e) => setTyped(e.currentTarget.value)}
        />
        <button type="submit" disabled={loading}>
          Go
        </button>
      </form>
      {error && (
        <p class="notice error" role="alert">
          {error}
        </p>
      )}
      <ul class="browser-list" ref={listRef} aria-busy={loading} aria-label="Folder contents">
        {shown.length === 0 && !loading && <li class="browser-empty">No folders or images here.</li>}
        {shown.map((e) => {
          const picked = textPath(e);
          const canPick = picked !== null && (props.mode === "import" || e.dir);
          return (
            <li key={e.ref} class={`browser-entry ${e.dir ? "dir" : "file"}`}>
              {props.mode === "import" && (
                <input
                  type="checkbox"
                  aria-label={`Select ${e.name}`}
                  disabled={!canPick}
                  title={picked === null ? "This name is not valid UTF-8: add the folder that holds it" : undefined}
                  checked={picked !== null && checked.has(picked)}
                  onChange={() => picked !== null && toggle(picked)}
                />
              )}
              {e.dir ? (
                <button
                  type="button"
                  class="entry-open"
                  onClick={() => void open({ ref: e.ref })}
                  title={e.path}
                >
                  <FolderIcon />
                  <span class="entry-name">{e.name}</span>
                </button>
              ) : (
                <span class="entry-file" title={e.path}>
                  <FileIcon />
                  <span class="entry-name">{e.name}</span>
                  <span class="entry-size">{formatBytes(e.size)}</span>
                </span>
              )}
            </li>
          );
        })}
      </ul>
      <footer class="browser-actions">
        <span class="muted">
          {listing ? `${formatCount(shown.length - images)} folders, ${formatCount(images)} images` : loading ? "Loading…" : ""}
        </span>
        <span class="spacer" />
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
        {props.mode === "import" ? (
          checked.size > 0 ? (
            <button type="button" class="primary" onClick={() => props.onPick([...checked])}>
              Add {formatCount(checked.size)} selected
            </button>
          ) : (
            <button type="button" class="primary" disabled={here === null || loading} onClick={() => here !== null && props.onPick([here])}>
              Add this folder
            </button>
          )
        ) : (
          <button type="button" class="primary" disabled={here === null || loading} onClick={() => here !== null && props.onPick([here])}>
            Use this folder
          </button>
        )}
      </footer>
    </div>
  );
}

function FolderIcon() {
  return (
    <svg viewBox="0 0 24 24" class="entry-icon folder" aria-hidden="true">
      <path d="M3 6.5A1.5 1.5 0 014.5 5h4l2 2h9A1.5 1.5 0 0121 8.5v9a1.5 1.5 0 01-1.5 1.5h-15A1.5 1.5 0 013 17.5z" />
    </svg>
  );
}

function FileIcon() {
  return (
    <svg viewBox="0 0 24 24" class="entry-icon image" aria-hidden="true">
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d="M6 17l4-5 3 3.5 2-2 3 3.5" />
    </svg>
  );
}
