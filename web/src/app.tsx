import { useEffect, useState } from "preact/hooks";
import { AddPanel } from "./components/AddPanel";
import { CompareView } from "./components/CompareView";
import { Header } from "./components/Header";
import { ImageList } from "./components/ImageList";
import { OptionsPanel } from "./components/OptionsPanel";
import { RunBar } from "./components/RunBar";
import { Toolbar } from "./components/Toolbar";
import { Totals } from "./components/Totals";
import { keepConnected } from "./connection";
import { loadOptions, saveOptions, type Options } from "./options";
import { store, useSelect } from "./store";

export function App() {
  const [options, setOptions] = useState<Options>(loadOptions);
  useEffect(() => void keepConnected(), []);
  useEffect(() => {
    // Ctrl+A selects every image unless the focus is in a text field or a dialog.
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "a" || e.defaultPrevented) return;
      const t = e.target as HTMLElement;
      if (t.closest("input, textarea, select, dialog, [contenteditable]")) return;
      e.preventDefault();
      store.selectAll();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
  const change = (o: Options) => {
    setOptions(o);
    saveOptions(o);
  };
  return (
    <div class="shell">
      <Header />
      <div class="layout">
        <aside class="side">
          <AddPanel />
          <OptionsPanel options={options} onChange={change} />
          <Totals />
        </aside>
        <main class="work">
          <Toolbar options={options} />
          <RunBar />
          <ImageList />
          <StatusLine />
        </main>
      </div>
      <CompareView />
    </div>
  );
}

function StatusLine() {
  const m = useSelect((s) => s.message);
  const connection = useSelect((s) => s.connection);
  return (
    <div class={`statusline ${m?.error ? "error" : ""}`} role="status" aria-live="polite" data-status>
      {connection === "offline" && !m?.error ? "The process is not reachable. The page reconnects by itself when it is back." : m?.text ?? ""}
    </div>
  );
}
