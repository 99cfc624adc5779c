import type { SaveFailure } from '../types';
import { CheckIcon, SpinnerIcon, WarningIcon } from './icons';

const box = 'flex items-center gap-1.5 whitespace-nowrap text-xs';
// The label sits in a cell as wide as "Not saved", the widest state, so
// nothing beside the indicator moves when the state changes.
const cell =
  "grid after:invisible after:font-semibold after:content-['Not_saved'] after:[grid-area:1/1] [&>*]:[grid-area:1/1]";

export function SaveIndicator({
  shown,
  isSaving,
  failure,
}: {
  /** Hidden, the indicator still holds its place. */
  shown: boolean;
  isSaving: boolean;
  failure: SaveFailure | null;
}) {
  if (!shown) {
    return (
      <div aria-hidden="true" class={`${box} invisible [grid-area:status]`}>
        <CheckIcon size={12} />
        <span class={cell} />
      </div>
    );
  }
  // Until a save lands, a failed one is what the header shows: never "Saved".
  if (failure) {
    return (
      <div
        data-testid="save-indicator"
        data-state="failed"
        class={`${box} font-semibold text-red-600 [grid-area:status]`}
        title={failure.reason}
      >
        <WarningIcon size={12} class="shrink-0" />
        <span class={cell}>
          <span>Not saved</span>
        </span>
      </div>
    );
  }
  if (isSaving) {
    return (
      <div
        data-testid="save-indicator"
        data-state="saving"
        class={`${box} font-medium text-muted [grid-area:status]`}
        title="Your progress is automatically saved on this computer"
      >
        <SpinnerIcon size={12} class="shrink-0 animate-spin" />
        <span class={cell}>
          <span class="animate-pulse">Saving...</span>
        </span>
      </div>
    );
  }
  return (
    <div
      data-testid="save-indicator"
      data-state="saved"
      class={`${box} font-semibold text-green-600 [grid-area:status]`}
      title="All progress successfully saved on this computer"
    >
      <CheckIcon size={12} class="shrink-0" />
      <span class={cell}>
        <span>Saved</span>
      </span>
    </div>
  );
}
