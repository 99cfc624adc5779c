import type { SaveFailure } from '../types';
import { CheckIcon, SpinnerIcon, WarningIcon } from './icons';

export function SaveIndicator({
  isSaving,
  failure,
}: {
  isSaving: boolean;
  failure: SaveFailure | null;
}) {
  // Until a save lands, a failed one is what the header shows: never "Saved".
  if (failure) {
    return (
      <div
        data-testid="save-indicator"
        data-state="failed"
        class="flex items-center gap-1.5 text-xs font-semibold text-red-600"
        title={failure.reason}
      >
        <WarningIcon size={12} />
        <span>Not saved</span>
      </div>
    );
  }
  if (isSaving) {
    return (
      <div
        data-testid="save-indicator"
        data-state="saving"
        class="flex items-center gap-1.5 text-xs font-medium text-muted"
        title="Your progress is automatically saved to browser storage"
      >
        <SpinnerIcon size={12} class="animate-spin" />
        <span class="animate-pulse">Saving...</span>
      </div>
    );
  }
  return (
    <div
      data-testid="save-indicator"
      data-state="saved"
      class="flex items-center gap-1.5 text-xs font-semibold text-green-600"
      title="All progress successfully saved to browser storage"
    >
      <CheckIcon size={12} />
      <span>Saved</span>
    </div>
  );
}
