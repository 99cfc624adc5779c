import { resetBatch, setConfirmingReset } from '../actions';
import { ResetIcon } from './icons';

const startConfirm = () => setConfirmingReset(true);
const cancelConfirm = () => setConfirmingReset(false);

export function StartNewBatchButton() {
  return (
    <button
      type="button"
      data-testid="start-new-batch"
      onClick={startConfirm}
      aria-label="Start New Batch"
      title="Start New Batch"
      class="fit-pill flex items-center gap-2 whitespace-nowrap rounded-full border border-transparent px-4 py-2 text-xs font-bold uppercase tracking-wider text-muted transition-colors hover:border-red-200 hover:bg-red-50 hover:text-red-600"
    >
      <ResetIcon size={14} class="shrink-0" />
      <span class="fit-f4-hide">Start New Batch</span>
      <span class="fit-f4-show fit-f8-hide">New Batch</span>
    </button>
  );
}

export function ResetConfirmStrip() {
  return (
    <div
      data-testid="reset-confirm"
      class="fit-f7-gap flex items-center gap-2 whitespace-nowrap rounded-full border border-red-200 bg-red-50 p-1"
    >
      <span class="pl-3 pr-1 text-[10px] font-bold uppercase text-red-600">Reset App?</span>
      <button
        type="button"
        data-testid="confirm-reset"
        onClick={resetBatch}
        class="fit-f7-small rounded-full bg-red-600 px-3 py-1.5 text-[10px] font-bold uppercase text-white transition-colors hover:bg-red-700"
      >
        Yes, Clear All
      </button>
      <button
        type="button"
        data-testid="cancel-reset"
        onClick={cancelConfirm}
        class="fit-f7-small rounded-full px-3 py-1.5 text-[10px] font-bold uppercase text-label transition-colors hover:text-black"
      >
        Cancel
      </button>
    </div>
  );
}
