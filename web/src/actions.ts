// What the buttons do: each sends one call of the service and brings the rows up to date.
// Only ids of rows the call can apply to are sent (an empty id list would mean "all").
import { client } from "./api";
import { describe, refreshList } from "./connection";
import { formatCount } from "./format";
import { toWire, type Options } from "./options";
import { canCompress, canRemove, canRestore, store, type Row } from "./store";

const plural = (n: number, one: string) => `${formatCount(n)} ${one}${n === 1 ? "" : "s"}`;

export async function addPaths(paths: string[]): Promise<void> {
  const wanted = paths.map((p) => p.trim()).filter((p) => p !== "");
  if (wanted.length === 0 || store.include) return;
  store.setInclude({ count: 0, name: "" });
  let added = 0;
  try {
    for await (const progress of client.include({ paths: wanted })) {
      if (progress.done) {
        const before = store.rows.length;
        store.addImages(progress.images);
        added = store.rows.length - before;
      } else {
        store.setInclude({ count: Number(progress.included), name: progress.sampleName });
      }
    }
    store.say(added > 0 ? `Added ${plural(added, "image")}.` : "No new images found there.");
  } catch (e) {
    store.say(`Adding failed: ${describe(e)}`, true);
  } finally {
    store.setInclude(null);
  }
}

export async function compress(rows: readonly Row[], options: Options): Promise<void> {
  const todo = rows.filter(canCompress);
  if (todo.length === 0) return;
  const wire = toWire(options);
  store.markQueued(
    todo.map((r) => r.key),
    wire.outputDir === "",
  );
  try {
    await client.compress({ ids: todo.map((r) => r.id), options: wire });
  } catch (e) {
    store.say(`Compressing failed: ${describe(e)}`, true);
    await refreshList();
  }
}

export async function restore(rows: readonly Row[]): Promise<void> {
  const todo = rows.filter(canRestore);
  if (todo.length === 0) return;
  try {
    await client.restore({ ids: todo.map((r) => r.id) });
    store.say(`Restored ${plural(todo.length, "image")}.`);
  } catch (e) {
    store.say(`Restoring failed: ${describe(e)}`, true);
  }
  await refreshList();
}

// Rows whose removal also deletes the backup of their original.
export function removalLosesBackup(rows: readonly Row[]): Row[] {
  return rows.filter((r) => canRemove(r) && r.state === "compressed" && r.replaced);
}

export async function remove(rows: readonly Row[]): Promise<void> {
  const todo = rows.filter(canRemove);
  if (todo.length === 0) return;
  try {
    await client.remove({ ids: todo.map((r) => r.id) });
    store.removeRows(todo.map((r) => r.key));
    store.say(`Removed ${plural(todo.length, "image")} from the list.`);
  } catch (e) {
    store.say(`Removing failed: ${describe(e)}`, true);
  }
  await refreshList();
}
