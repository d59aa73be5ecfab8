// In the test build, each render of a list row is counted in window.__rowRenders (row key ->
// renders), so a browser test can see which rows one change re-rendered. The page's build
// never calls this (its calls sit behind __TEST_HOOKS__, which the bundler sets to false).
export function countRowRender(key: string): void {
  const w = globalThis as { __rowRenders?: Record<string, number> };
  w.__rowRenders ??= {};
  w.__rowRenders[key] = (w.__rowRenders[key] ?? 0) + 1;
}
