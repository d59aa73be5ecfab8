// The perceptual score of one compressed image, asked of the process when the compare view
// opens it: pending until the answer comes (the view stays usable meanwhile), then the figure
// and its reading or the reason there is none. Leaving the view hangs up the call, which drops
// the work queued for it alone.
import { useEffect, useState } from "preact/hooks";
import { client } from "./api";

export interface ScoreState {
  readonly pending: boolean;
  readonly score?: number;
  readonly reading?: string;
  readonly scaled?: boolean;
  readonly firstFrameOnly?: boolean;
  readonly error?: string;
}

// Two decimals; a score under 100 never shows as 100.00, which belongs to identical pixels.
export function formatScore(score: number): string {
  return (score < 100 && score > 99.99 ? 99.99 : score).toFixed(2);
}

export function useScore(id: bigint, generation: number): ScoreState {
  const [state, setState] = useState<ScoreState>({ pending: true });
  useEffect(() => {
    const abort = new AbortController();
    setState({ pending: true });
    client
      .score({ ids: [id] }, { signal: abort.signal })
      .then((r) => {
        const s = r.scores[0];
        if (!s) return setState({ pending: false, error: "no answer" });
        if (s.error) return setState({ pending: false, error: s.error });
        setState({ pending: false, score: s.score, reading: s.reading, scaled: s.scaled, firstFrameOnly: s.firstFrameOnly });
      })
      .catch((e: unknown) => {
        if (!abort.signal.aborted) setState({ pending: false, error: e instanceof Error ? e.message : String(e) });
      });
    return () => abort.abort();
  }, [id, generation]);
  return state;
}
