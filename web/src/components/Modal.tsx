// A modal dialog on the native <dialog> element: it traps focus, closes on Escape and returns
// focus to where it was. Its content is rendered only while it is open.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export function Modal(props: {
  open: boolean;
  onClose: () => void;
  title: string;
  class?: string;
  children: ComponentChildren;
  actions?: ComponentChildren;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current!;
    if (props.open && !d.open) d.showModal();
    if (!props.open && d.open) d.close();
  }, [props.open]);
  return (
    <dialog ref={ref} class={`modal ${props.class ?? ""}`} aria-label={props.title} onClose={props.onClose}>
      {props.open && (
        <div class="modal-frame">
          <header class="modal-head">
            <h2>{props.title}</h2>
            <button type="button" class="icon-button" aria-label="Close" title="Close" onClick={props.onClose}>
              <svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18" /></svg>
            </button>
          </header>
          <div class="modal-body">{props.children}</div>
          {props.actions && <footer class="modal-actions">{props.actions}</footer>}
        </div>
      )}
    </dialog>
  );
}
