import { dismissNotice } from '../actions';
import type { Notice } from '../types';
import { AlertBanner } from './AlertBanner';

// What happened to the batch or the settings (a batch file replaced under the
// program, a backup restored, settings that could not be saved): shown until
// the user has read it and dismisses it.
export function NoticeBanner({ notice }: { notice: Notice }) {
  return (
    <AlertBanner
      title={notice.title}
      message={notice.message}
      testId={`notice-${notice.kind}`}
      onDismiss={() => dismissNotice(notice.kind)}
      dismissTestId={`dismiss-notice-${notice.kind}`}
    />
  );
}
