import { dismissExportError } from '../actions';
import { AlertBanner } from './AlertBanner';

export function ExportErrorBanner({ message }: { message: string }) {
  return (
    <AlertBanner
      title="Export Failed"
      message={message}
      testId="export-error"
      onDismiss={dismissExportError}
      dismissTestId="dismiss-export-error"
    />
  );
}
