// The actions over the selection or the whole list. Each button counts the rows it would send
// and is disabled when there are none, while the list of a new connection is not yet read, or
// (for compressing) while the options are incomplete.
import { useState } from "preact/hooks";
import { compress, remove, removalLosesBackup, restore } from "../actions";
import { formatCount } from "../format";
import { optionsProblem, type Options } from "../options";
import { canCompare, canCompress, canRemove, canRestore, useStore } from "../store";
import { Modal } from "./Modal";

export function Toolbar(props: { options: Options }) {
  const s = useStore();
  const [confirming, setConfirming] = useState(false);
  const selected = s.selectedRows();
  const live = s.ready;
  const optionsOk = optionsProblem(props.options) === null;
  const nCompressSel = selected.filter(canCompress).length;
  const nCompressAll = s.rows.filter(canCompress).length;
  const nRestore = selected.filter(canRestore).length;
  const nRemove = selected.filter(canRemove).length;
  const compareRow = selected.length === 1 && canCompare(selected[0]) ? selected[0] : null;
  const losing = removalLosesBackup(selected);

  const askRemove = () => {
    if (losing.length > 0) setConfirming(true);
    else void remove(selected);
  };

  return (
    <div class="toolbar" role="toolbar" aria-label="Actions">
      <div class="toolbar-group">
        <button
          type="button"
          class="primary"
          data-action="compress-selected"
          disabled={!live || !optionsOk || nCompressSel === 0}
          onClick={() => void compress(selected, props.options)}
        >
          Compress selected{nCompressSel > 0 && <span class="count">{formatCount(nCompressSel)}</span>}
        </button>
        <button
          type="button"
          data-action="compress-all"
          disabled={!live || !optionsOk || nCompressAll === 0}
          onClick={() => void compress(s.rows, props.options)}
        >
          Compress all{nCompressAll > 0 && <span class="count">{formatCount(nCompressAll)}</span>}
        </button>
      </div>
      <div class="toolbar-group">
        <button type="button" data-action="compare" disabled={!live || !compareRow} onClick={() => compareRow && s.openCompare(compareRow.key)}>
          Compare
        </button>
        <button type="button" data-action="restore" disabled={!live || nRestore === 0} onClick={() => void restore(selected)}>
          Restore{nRestore > 0 && <span class="count">{formatCount(nRestore)}</span>}
        </button>
        <button type="button" class="danger" data-action="remove" disabled={!live || nRemove === 0} onClick={askRemove}>
          Remove{nRemove > 0 && <span class="count">{formatCount(nRemove)}</span>}
        </button>
      </div>
      <Modal
        open={confirming}
        onClose={() => setConfirming(false)}
        title="Remove compressed images?"
        class="confirm-dialog"
        actions={
          <>
            <button type="button" onClick={() => setConfirming(false)}>
              Cancel
            </button>
            <button
              type="button"
              class="danger solid"
              data-action="confirm-remove"
              onClick={() => {
                setConfirming(false);
                void remove(selected);
              }}
            >
              Remove {formatCount(nRemove)}
            </button>
          </>
        }
      >
        <p>
          {losing.length === 1
            ? `"${losing[0].name}" was compressed in place.`
            : `${formatCount(losing.length)} of these images were compressed in place.`}{" "}
          Removing {losing.length === 1 ? "it" : "them"} from the list also deletes the backup of the original, so{" "}
          {losing.length === 1 ? "it" : "they"} can no longer be restored. The compressed files stay on disk.
        </p>
      </Modal>
    </div>
  );
}
