import { useEffect, useState } from "preact/hooks";
import { client } from "./api";

export function App() {
  const [online, setOnline] = useState(false);
  useEffect(() => {
    const abort = new AbortController();
    (async () => {
      try {
        for await (const _tick of client.subscribeTick({}, { signal: abort.signal })) setOnline(true);
      } catch {
        setOnline(false);
      }
    })();
    return () => abort.abort();
  }, []);
  return (
    <main class="app">
      <h1>Image compressor</h1>
      <p>{online ? "Connected" : "Not connected"}</p>
    </main>
  );
}
