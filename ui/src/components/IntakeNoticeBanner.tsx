import { dismissIntakeNotice } from '../actions';
import { AlertBanner } from './AlertBanner';

// Photos that could not be read during an upload: the user has to find them again.
export function IntakeNoticeBanner({ message }: { message: string }) {
  return (
    <AlertBanner
      title="Some photos were not added"
      message={message}
      testId="intake-notice"
      onDismiss={dismissIntakeNotice}
      dismissTestId="dismiss-intake-notice"
    />
  );
}
