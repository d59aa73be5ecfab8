// The images `core open` was handed: it adds them to the process's list and opens the page at
// an address whose fragment names the process instance and the ids to show selected,
// "#instance=ID&select=1,2". The ids mean something only to that instance.
export interface Opened {
  readonly instanceId: string;
  readonly keys: readonly string[];
}

export function parseOpened(hash: string): Opened | null {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const instanceId = params.get("instance");
  const keys = (params.get("select") ?? "").split(",").filter((k) => /^\d+$/.test(k));
  return instanceId && keys.length > 0 ? { instanceId, keys } : null;
}

// Reads the address's fragment once and drops it from the address, so a reload or a bookmark
// does not select the images again.
export function takeOpened(): Opened | null {
  const opened = parseOpened(location.hash);
  if (opened) history.replaceState(null, "", location.pathname + location.search);
  return opened;
}
