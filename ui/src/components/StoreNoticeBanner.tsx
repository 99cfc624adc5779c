import { recoverStore, retryRestore } from '../actions';
import type { StoreNotice } from '../types';
import { AlertBanner } from './AlertBanner';

const action =
  'whitespace-nowrap rounded-lg px-3 py-1 text-sm font-bold transition-colors hover:bg-red-100';

// No "Dismiss": nothing is being saved while it shows, and the user must not
// mistake that for safety.
export function StoreNoticeBanner({ notice }: { notice: StoreNotice }) {
  const backup =
    notice.backupAge !== null
      ? `The backup was saved ${notice.backupAge} and holds ${notice.backupSize ?? 'your batch'}.`
      : null;
  const actions = (notice.canStartNew || notice.canRetry) && (
    <>
      {notice.canRetry && (
        <button type="button" data-testid="retry-restore" onClick={retryRestore} class={`${action} text-red-700`}>
          Try Again
        </button>
      )}
      {notice.canStartNew && notice.backupAge !== null && (
        <button
          type="button"
          data-testid="restore-backup"
          title={backup ?? undefined}
          onClick={() => recoverStore(true)}
          class={`${action} text-red-700`}
        >
          Restore the Backup
        </button>
      )}
      {notice.canStartNew && (
        <button
          type="button"
          data-testid="start-new-store"
          onClick={() => recoverStore(false)}
          class={`${action} text-red-500`}
        >
          Start a New Batch
        </button>
      )}
    </>
  );
  return (
    <AlertBanner
      title="Saved batch not loaded"
      message={backup ? `${notice.message} ${backup}` : notice.message}
      testId="store-notice"
      actions={actions || undefined}
    />
  );
}
