// The process's read-only folder listing (GET /fs/list): sub-folders and image files of one
// folder. `name` and `path` are shown repaired where a name is not valid UTF-8; `ref` is the
// exact path, percent-encoded byte by byte, which the listing takes back as its `path`.
export interface FolderEntry {
  name: string;
  path: string;
  ref: string;
  dir: boolean;
  size: number;
}

export interface FolderListing {
  path: string;
  ref: string;
  parent: string | null;
  parentRef: string | null;
  entries: FolderEntry[];
}

// A folder typed by the user, or one named by a listing's ref.
export type FolderTarget = { path: string } | { ref: string };

// The entry's path when it is exactly what the service can be sent (a text path), else null:
// a name that is not UTF-8 can be browsed but not imported on its own.
export function textPath(entry: { path: string; ref: string }): string | null {
  try {
    return decodeURIComponent(entry.ref) === entry.path ? entry.path : null;
  } catch {
    return null;
  }
}

export async function listFolder(target: FolderTarget): Promise<FolderListing> {
  const query = `path=${"ref" in target ? target.ref : encodeURIComponent(target.path)}`;
  const res = await fetch(`/fs/list?${query}`, { headers: { Accept: "application/json" } });
  const text = await res.text();
  if (!res.ok) {
    let reason = text.trim();
    try {
      const body = JSON.parse(text);
      if (typeof body?.error === "string") reason = body.error;
    } catch {
      // plain text
    }
    throw new Error(reason || `${res.status} ${res.statusText}`);
  }
  const listing = JSON.parse(text) as FolderListing;
  listing.entries.sort((a, b) => Number(b.dir) - Number(a.dir) || a.name.localeCompare(b.name));
  return listing;
}
