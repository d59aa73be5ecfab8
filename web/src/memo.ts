// memo(View): the view, re-rendered only when one of its props changes (compared by identity).
// Built on core Preact's shouldComponentUpdate, the way its compatibility layer's memo is; that
// layer is not used, since loading it changes how every element's events are named.
import { Component, h, type FunctionComponent } from "preact";

export function memo<P extends object>(view: FunctionComponent<P>): FunctionComponent<P> {
  class Memo extends Component<P> {
    shouldComponentUpdate(next: P): boolean {
      const now = this.props as Record<string, unknown>;
      const then = next as Record<string, unknown>;
      for (const k in now) if (!(k in then)) return true;
      for (const k in then) if (now[k] !== then[k]) return true;
      return false;
    }
    render(props: P) {
      return h(view, props);
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}
