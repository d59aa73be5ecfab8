// The process's read-only folder listing (GET /fs/list): folders and image files of one
// folder. A name that is not valid UTF-8 comes repaired for display, with `ref` naming its raw
// bytes, which the listing accepts back to open it.
export interface FolderEntry {
  name: string;
  path: string;
  dir: boolean;
  size: number;
  ref?: string;
}

export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FolderEntry[];
}

export type FolderTarget = { path: string } | { ref: string };

export async function listFolder(target: FolderTarget): Promise<FolderListing> {
  const query = "ref" in target ? `ref=${encodeURIComponent(target.ref)}` : `path=${encodeURIComponent(target.path)}`;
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
