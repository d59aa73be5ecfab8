// The page's model without a browser: merging the process's list, progress events, the run
// after a reload, range selection, and which row objects each change replaces.
import assert from "node:assert/strict";
import { test } from "node:test";
import { CompressProgressResponse_Status as Status, ListedImage_State as Listed } from "../src/gen/rpc_pb";
import {
  addImages,
  applyList,
  applyProgress,
  emptyPage,
  errorText,
  markQueued,
  removeRows,
  rowOf,
  runDone,
  runProgress,
  selectKeys,
  selectOnly,
  selectRange,
  toggle,
  type ListedImage,
  type PageState,
  type Row,
} from "../src/model";
import { parseOpened } from "../src/opened";

type Item = [id: number, state?: Listed, extra?: { compressed?: number; error?: string; replaced?: boolean }];

function item([id, state = Listed.IMPORTED, extra = {}]: Item): ListedImage {
  return {
    image: { id: BigInt(id), path: `/photos/img${id}.png`, originalSize: 1000n, compressedSize: BigInt(extra.compressed ?? 0) },
    state,
    error: extra.error ?? "",
    replaced: extra.replaced ?? false,
  };
}

const list = (items: Item[], instanceId = "one") => ({ instanceId, images: items.map(item) });
const page = (items: Item[], instanceId = "one") => applyList(emptyPage, list(items, instanceId));
const keys = (s: PageState) => s.rows.map((r) => r.key);
const states = (s: PageState) => s.rows.map((r) => `${r.key}:${r.state}`);
const sorted = (set: ReadonlySet<string>) => [...set].sort();
const row = (s: PageState, key: string) => rowOf(s, key)!;

test("the list merges into the rows the page shows", async (t) => {
  const cases: { name: string; before: PageState; list: ReturnType<typeof list>; rows: string[] }[] = [
    { name: "into an empty page, in the list's order", before: emptyPage, list: list([[3], [1], [2]]), rows: ["3", "1", "2"] },
    { name: "known rows keep their order, new ones come last", before: page([[1], [2], [3]]), list: list([[4], [3], [2], [1]]), rows: ["1", "2", "3", "4"] },
    { name: "rows the process no longer holds go", before: page([[1], [2], [3]]), list: list([[3], [1]]), rows: ["1", "3"] },
    { name: "another instance's rows all go", before: page([[1], [2]]), list: list([[2], [5]], "two"), rows: ["2", "5"] },
    { name: "an entry without an image is passed over", before: emptyPage, list: { instanceId: "one", images: [{ state: Listed.IMPORTED, error: "", replaced: false }, item([7])] }, rows: ["7"] },
  ];
  for (const c of cases) await t.test(c.name, () => assert.deepEqual(keys(applyList(c.before, c.list)), c.rows));
});

test("a merge keeps each row's object unless its image's data changed", () => {
  const before = page([[1], [2, Listed.COMPRESSED, { compressed: 400 }], [3, Listed.WAITING]]);
  const after = applyList(before, list([[1], [2, Listed.COMPRESSED, { compressed: 400 }], [3, Listed.COMPRESSED, { compressed: 300, replaced: true }]]));
  assert.equal(row(after, "1"), row(before, "1"));
  assert.equal(row(after, "2"), row(before, "2"));
  assert.notEqual(row(after, "3"), row(before, "3"));
  assert.deepEqual([row(after, "3").state, row(after, "3").compressedSize, row(after, "3").replaced], ["compressed", 300, true]);
  assert.equal(applyList(after, list([[1], [2, Listed.COMPRESSED, { compressed: 400 }], [3, Listed.COMPRESSED, { compressed: 300, replaced: true }]])).rows[2], after.rows[2]);
});

test("a merge counts a compression seen only in the list, and shows sizes only of compressed rows", async (t) => {
  const cases: { name: string; was: Item; now: Item; generation: number; size: number }[] = [
    { name: "waiting to compressed", was: [1, Listed.WAITING], now: [1, Listed.COMPRESSED, { compressed: 10 }], generation: 1, size: 10 },
    { name: "compressed stays compressed", was: [1, Listed.COMPRESSED, { compressed: 10 }], now: [1, Listed.COMPRESSED, { compressed: 10 }], generation: 0, size: 10 },
    { name: "restored", was: [1, Listed.COMPRESSED, { compressed: 10 }], now: [1, Listed.IMPORTED, { compressed: 10 }], generation: 0, size: 0 },
    { name: "failed with a size", was: [1, Listed.COMPRESSING], now: [1, Listed.FAILED, { compressed: 10, error: "x" }], generation: 0, size: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const r = row(applyList(page([c.was]), list([c.now])), "1");
      assert.deepEqual([r.generation, r.compressedSize], [c.generation, c.size]);
    });
  }
});

test("what names a row that is gone is let go", () => {
  let s = page([[1], [2], [3]]);
  s = selectRange(selectOnly(s, "1"), "3");
  s = markQueued(s, ["2", "3"], true);
  s = { ...s, compareKey: "3" };
  const after = applyList(s, list([[1], [2, Listed.WAITING]]));
  assert.deepEqual(sorted(after.selected), ["1", "2"]);
  assert.deepEqual(sorted(after.run), ["2"]);
  assert.equal(after.cursor, null);
  assert.equal(after.compareKey, null);

  const other = applyList(s, list([[1], [2], [3]], "two"));
  assert.deepEqual([other.selected.size, other.run.size, other.pendingReplaced.size, other.cursor, other.compareKey], [0, 0, 0, null, null]);
});

test("after a reload the run is what the process still has queued or running", async (t) => {
  const items: Item[] = [[1, Listed.COMPRESSED, { compressed: 5 }], [2, Listed.WAITING], [3, Listed.COMPRESSING], [4, Listed.FAILED, { error: "e" }], [5]];
  await t.test("a fresh page takes the queued and running images", () => assert.deepEqual(sorted(page(items).run), ["2", "3"]));
  await t.test("a page with a run of its own keeps it", () => {
    const s = markQueued(page([[1], [2], [3], [4], [5]]), ["1", "5"], false);
    assert.deepEqual(sorted(applyList(s, list(items)).run), ["1", "5"]);
  });
  await t.test("a run whose images are all gone is rebuilt", () => {
    const s = markQueued(page([[1], [9]]), ["9"], false);
    assert.deepEqual(sorted(applyList(s, list(items)).run), ["2", "3"]);
  });
});

test("progress events change only their own row", async (t) => {
  const base = markQueued(page([[1], [2], [3]]), ["2"], true);
  const event = (id: number, status: Status, compressedSize = 0, error = "") => ({ id: BigInt(id), status, compressedSize: BigInt(compressedSize), error });
  const cases: { name: string; event: ReturnType<typeof event>; state: string; size: number; error: string; replaced: boolean; generation: number }[] = [
    { name: "start", event: event(2, Status.START), state: "compressing", size: 0, error: "", replaced: false, generation: 0 },
    { name: "success takes the size and whether it replaced the original", event: event(2, Status.SUCCESS, 600), state: "compressed", size: 600, error: "", replaced: true, generation: 1 },
    { name: "failure takes the error", event: event(2, Status.FAILED, 0, "COMPRESS_LARGER"), state: "failed", size: 0, error: "COMPRESS_LARGER", replaced: false, generation: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const after = applyProgress(base, c.event);
      const r = row(after, "2");
      assert.deepEqual([r.state, r.compressedSize, r.error, r.replaced, r.generation], [c.state, c.size, c.error, c.replaced, c.generation]);
      assert.equal(after.rows[0], base.rows[0]);
      assert.equal(after.rows[2], base.rows[2]);
      assert.equal(after.index, base.index);
    });
  }
  await t.test("an image the page does not show changes nothing", () => assert.equal(applyProgress(base, event(42, Status.START)), base));
  await t.test("a start of an image outside the run adds it to the run", () => assert.deepEqual(sorted(applyProgress(base, event(3, Status.START)).run), ["2", "3"]));
  await t.test("a failed row that succeeds later has no error left", () => {
    const failed = applyProgress(base, event(2, Status.FAILED, 0, "boom"));
    assert.equal(row(applyProgress(failed, event(2, Status.SUCCESS, 5)), "2").error, "");
  });
});

test("a run ends when none of its images waits or runs, and counts what it did", async (t) => {
  const s = page([
    [1, Listed.COMPRESSED, { compressed: 400 }],
    [2, Listed.FAILED, { error: "COMPRESS_LARGER" }],
    [3, Listed.FAILED, { error: "boom" }],
    [4], // restored meanwhile
    [5, Listed.WAITING],
  ]);
  const cases: { name: string; run: string[]; done: boolean; progress: ReturnType<typeof runProgress> }[] = [
    { name: "everything ended", run: ["1", "2", "3", "4"], done: true, progress: { total: 4, done: 4, failed: 1, saved: 600 } },
    { name: "one still waiting", run: ["1", "5"], done: false, progress: { total: 2, done: 1, failed: 0, saved: 600 } },
    { name: "images gone from the list", run: ["1", "77"], done: true, progress: { total: 1, done: 1, failed: 0, saved: 600 } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const withRun = { ...s, run: new Set(c.run) };
      assert.equal(runDone(withRun), c.done);
      assert.deepEqual(runProgress(withRun), c.progress);
    });
  }
});

test("queuing starts a new run once the last one ended, and extends one that runs", async (t) => {
  const s = page([[1], [2], [3]]);
  await t.test("extends", () => {
    const running = markQueued(s, ["1"], true);
    const more = markQueued(running, ["2", "99"], false);
    assert.deepEqual(sorted(more.run), ["1", "2"]);
    assert.deepEqual([...more.pendingReplaced], [["1", true], ["2", false]]);
    assert.deepEqual(states(more), ["1:waiting", "2:waiting", "3:imported"]);
  });
  await t.test("replaces an ended run", () => {
    const ended = applyProgress(markQueued(s, ["1"], true), { id: 1n, status: Status.SUCCESS, compressedSize: 10n, error: "" });
    assert.deepEqual(sorted(markQueued(ended, ["3"], true).run), ["3"]);
  });
});

test("a range runs from the anchor to the row, either way, and may add to the selection", async (t) => {
  const s = page([[1], [2], [3], [4], [5]]);
  const cases: { name: string; from: PageState; to: string; additive?: boolean; selected: string[] }[] = [
    { name: "downwards", from: selectOnly(s, "2"), to: "4", selected: ["2", "3", "4"] },
    { name: "upwards", from: selectOnly(s, "4"), to: "1", selected: ["1", "2", "3", "4"] },
    { name: "replaces what was selected", from: toggle(selectOnly(s, "5"), "2"), to: "3", selected: ["2", "3"] },
    { name: "added to it", from: toggle(selectOnly(s, "5"), "2"), to: "3", additive: true, selected: ["2", "3", "5"] },
    { name: "without an anchor, the row alone", from: s, to: "3", selected: ["3"] },
    { name: "from the first row when the anchor is gone", from: removeRows(selectOnly(s, "4"), ["4"]), to: "2", selected: ["1", "2"] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const after = selectRange(c.from, c.to, c.additive);
      assert.deepEqual(sorted(after.selected), c.selected);
      assert.equal(after.cursor, c.to);
      assert.equal(after.anchor, c.from.anchor);
    });
  }
});

test("a toggle flips one row and moves the anchor there", () => {
  const s = toggle(toggle(selectOnly(page([[1], [2], [3]]), "1"), "3"), "1");
  assert.deepEqual(sorted(s.selected), ["3"]);
  assert.deepEqual([s.anchor, s.cursor], ["1", "1"]);
});

test("an import adds only the images the page did not show", () => {
  const s = page([[1], [2]]);
  const info = (id: number) => item([id]).image!;
  const after = addImages(s, [info(2), info(3), info(3), info(4)]);
  assert.deepEqual(keys(after), ["1", "2", "3", "4"]);
  assert.equal(after.rows[1], s.rows[1]);
  assert.equal(addImages(s, [info(1)]), s);
});

test("a failed row's text", async (t) => {
  const formatOf = (path: string) => (path.endsWith(".png") ? "PNG" : path.endsWith(".gif") ? "GIF" : "JPEG");
  const failed = (path: string, error: string): Row => ({ ...row(page([[1]]), "1"), path, format: formatOf(path), state: "failed", error });
  const cases: { row: Row; text: string }[] = [
    { row: failed("/a.png", "FORMAT_NOT_SUPPORTED"), text: "not supported (for example an animated PNG), left unchanged" },
    { row: failed("/a.jpg", "FORMAT_NOT_SUPPORTED"), text: "FORMAT_NOT_SUPPORTED" },
    { row: failed("/a.png", "pngquant failed"), text: "pngquant failed" },
    { row: failed("/a.gif", "FORMAT_NOT_SUPPORTED"), text: "AVIF output takes JPEG and PNG; choose WebP for GIFs" },
    { row: failed("/a.gif", "gifsicle failed"), text: "gifsicle failed" },
    { row: failed("/a.gif", "IMAGE_TOO_LARGE"), text: "too large to compress (over the pixel limit), left unchanged" },
    { row: failed("/a.jpg", "COMPRESS_TIMEOUT"), text: "took longer than the time limit, left unchanged" },
    { row: failed("/a.png", "CANCELLED"), text: "cancelled as the server stopped, left unchanged" },
    {
      row: failed("/a.png", "OUTPUT_NOT_REGULAR_FILE"),
      text: "the output's name holds a link or another account's file; nothing written",
    },
    { row: failed("/a.jpg", "IMAGE_TOO_LARGE,12"), text: "IMAGE_TOO_LARGE,12" },
  ];
  for (const c of cases) await t.test(`${c.row.path}: ${c.row.error}`, () => assert.equal(errorText(c.row), c.text));
});

test("the images core open was handed are selected, the cursor on the first in row order", async (t) => {
  const before = toggle(page([[1], [2], [3], [4]]), "1");
  const cases: { name: string; keys: string[]; selected: string[]; cursor: string | null }[] = [
    { name: "rows the page holds", keys: ["4", "2"], selected: ["2", "4"], cursor: "2" },
    { name: "ids the page does not hold are passed over", keys: ["9", "3"], selected: ["3"], cursor: "3" },
    { name: "none held: nothing changes", keys: ["9"], selected: ["1"], cursor: "1" },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const after = selectKeys(before, c.keys);
      assert.deepEqual([sorted(after.selected), after.cursor], [c.selected, c.cursor]);
    });
  }
});

test("the address's fragment names the instance and the ids to select", async (t) => {
  const cases: { hash: string; opened: ReturnType<typeof parseOpened> }[] = [
    { hash: "#instance=ab-12&select=3,17", opened: { instanceId: "ab-12", keys: ["3", "17"] } },
    { hash: "#select=3&instance=x", opened: { instanceId: "x", keys: ["3"] } },
    { hash: "#instance=x&select=3,,-1,a,4", opened: { instanceId: "x", keys: ["3", "4"] } },
    { hash: "#select=3", opened: null },
    { hash: "#instance=x&select=", opened: null },
    { hash: "", opened: null },
  ];
  for (const c of cases) await t.test(c.hash || "(empty)", () => assert.deepEqual(parseOpened(c.hash), c.opened));
});
