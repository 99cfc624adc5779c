import { dismissIntakeNotice } from '../actions';
import { AlertBanner } from './AlertBanner';

// What an upload could not do well: photos it could not add, which the user
// has to find again, and files it added that do not read as pictures.
export function IntakeNoticeBanner({ message }: { message: string }) {
  return (
    <AlertBanner
      title="Some photos need your attention"
      message={message}
      testId="intake-notice"
      onDismiss={dismissIntakeNotice}
      dismissTestId="dismiss-intake-notice"
    />
  );
}
