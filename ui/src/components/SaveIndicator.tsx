import { CheckIcon, SpinnerIcon } from './icons';

export function SaveIndicator({ isSaving }: { isSaving: boolean }) {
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
