import { AlertBanner } from './AlertBanner';

// No "Dismiss": nothing is being saved while it shows, and the user must not
// mistake that for safety.
export function StoreNoticeBanner({ message }: { message: string }) {
  return <AlertBanner title="Saved batch not loaded" message={message} testId="store-notice" />;
}
