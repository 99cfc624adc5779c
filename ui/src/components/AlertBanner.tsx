import type { ComponentChildren } from 'preact';
import { NoticeText } from './NoticeText';

// A red notice above the panels for a failure the user should know about,
// one line, with an optional "Dismiss" or buttons of its own.
export function AlertBanner({
  title,
  message,
  testId,
  onDismiss,
  dismissTestId,
  actions,
}: {
  title: string;
  message: string;
  testId: string;
  onDismiss?: () => void;
  dismissTestId?: string;
  actions?: ComponentChildren;
}) {
  return (
    <div
      role="alert"
      data-testid={testId}
      class="flex min-h-10 animate-banner-in items-center gap-3 rounded-2xl border border-red-200 bg-red-50 py-1 pl-3 pr-1.5 text-sm text-red-800 shadow-sm"
    >
      <div class="flex size-5 shrink-0 items-center justify-center rounded-full bg-red-100 text-xs font-bold text-red-600">
        !
      </div>
      <NoticeText full={`${title}: ${message}`}>
        <span class="font-semibold">{title}</span>
        <span class="ml-2 text-xs text-red-600">{message}</span>
      </NoticeText>
      {actions && <div class="flex shrink-0 items-center gap-1">{actions}</div>}
      {onDismiss && (
        <button
          type="button"
          data-testid={dismissTestId}
          onClick={onDismiss}
          class="shrink-0 rounded-lg px-3 py-1 font-bold text-red-500 transition-colors hover:bg-red-100 hover:text-red-700"
        >
          Dismiss
        </button>
      )}
    </div>
  );
}
