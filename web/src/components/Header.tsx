import { useSelect } from "../store";

const labels = {
  connecting: "Connecting…",
  online: "Connected",
  offline: "Disconnected, reconnecting…",
} as const;

export function Header() {
  const connection = useSelect((s) => s.connection);
  return (
    <header class="topbar">
      <div class="brand">
        <svg viewBox="0 0 64 64" class="brand-mark" aria-hidden="true">
          <rect width="64" height="64" rx="14" />
          <path d="M14 46l12-16 9 11 6-7 9 12z" class="brand-fg" />
          <circle cx="42" cy="22" r="6" class="brand-fg" />
        </svg>
        <h1>Image compressor</h1>
      </div>
      <div class={`connection ${connection}`} role="status" aria-live="polite" data-state={connection}>
        <span class="light" aria-hidden="true" />
        <span class="connection-text">{labels[connection]}</span>
      </div>
    </header>
  );
}
