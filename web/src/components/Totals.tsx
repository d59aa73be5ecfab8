// Totals over the compressed images, and a small chart of the saving per source format.
import { formatBytes, formatCount, formatPercent } from "../format";
import { useMemo } from "preact/hooks";
import { keptOriginal, useSelect, type Row } from "../store";

interface FormatTotal {
  format: string;
  count: number;
  before: number;
  after: number;
}

export function totalsOf(rows: readonly Row[]) {
  let before = 0;
  let after = 0;
  let compressed = 0;
  let failed = 0;
  let kept = 0;
  const byFormat = new Map<string, FormatTotal>();
  for (const r of rows) {
    if (keptOriginal(r)) kept++;
    else if (r.state === "failed") failed++;
    if (r.state !== "compressed") continue;
    compressed++;
    before += r.originalSize;
    after += r.compressedSize;
    const key = r.format || "other";
    const t = byFormat.get(key) ?? { format: key, count: 0, before: 0, after: 0 };
    t.count++;
    t.before += r.originalSize;
    t.after += r.compressedSize;
    byFormat.set(key, t);
  }
  const formats = [...byFormat.values()].sort((a, b) => b.before - b.after - (a.before - a.after));
  return { images: rows.length, compressed, failed, kept, before, after, formats };
}

export function Totals() {
  const rows = useSelect((s) => s.rows);
  const t = useMemo(() => totalsOf(rows), [rows]);
  const saved = t.before - t.after;
  return (
    <section class="panel totals" aria-labelledby="totals-title">
      <h2 id="totals-title">Totals</h2>
      <dl class="stats">
        <div>
          <dt>Images</dt>
          <dd data-total="images">{formatCount(t.images)}</dd>
        </div>
        <div>
          <dt>Compressed</dt>
          <dd data-total="compressed">{formatCount(t.compressed)}</dd>
        </div>
        <div>
          <dt>Unchanged</dt>
          <dd data-total="failed" title="Failed, or kept the original because the result was not smaller">
            {formatCount(t.failed + t.kept)}
          </dd>
        </div>
        <div>
          <dt>Before</dt>
          <dd data-total="before">{formatBytes(t.before)}</dd>
        </div>
        <div>
          <dt>After</dt>
          <dd data-total="after">{formatBytes(t.after)}</dd>
        </div>
        <div class="saved">
          <dt>Saved</dt>
          <dd data-total="saved">
            {formatBytes(saved)}
            <small class="good">{formatPercent(saved, t.before)}</small>
          </dd>
        </div>
      </dl>
      {t.formats.length > 0 && <SavingsChart formats={t.formats} />}
    </section>
  );
}

const barH = 14;
const gap = 9;
const labelW = 40;
const valueW = 112;
const chartW = 290;

function SavingsChart(props: { formats: FormatTotal[] }) {
  const height = props.formats.length * (barH + gap) - gap;
  const trackW = chartW - labelW - valueW;
  return (
    <figure class="chart">
      <figcaption>Saved per format</figcaption>
      <svg viewBox={`0 0 ${chartW} ${height}`} width="100%" role="img" aria-label="Saving per format">
        {props.formats.map((f, i) => {
          const share = f.before > 0 ? Math.max(0, (f.before - f.after) / f.before) : 0;
          const y = i * (barH + gap);
          return (
            <g key={f.format}>
              <title>{`${f.format}: ${formatCount(f.count)} images, ${formatBytes(f.before - f.after)} saved (${formatPercent(f.before - f.after, f.before)})`}</title>
              <text x="0" y={y + barH / 2} dominant-baseline="central" class="chart-label">
                {f.format}
              </text>
              <rect x={labelW} y={y} width={trackW} height={barH} rx="4" class="chart-track" />
              <rect x={labelW} y={y} width={Math.max(2, trackW * share)} height={barH} rx="4" class="chart-bar" />
              <text x={chartW} y={y + barH / 2} dominant-baseline="central" text-anchor="end" class="chart-value">
                {`${formatPercent(f.before - f.after, f.before)} · ${formatBytes(f.before - f.after)}`}
              </text>
            </g>
          );
        })}
      </svg>
    </figure>
  );
}
