import type { ComponentChildren } from 'preact';

// A red banner over the panels for a failure the user should know about,
// with an optional "Dismiss" or buttons of its own.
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
      class="flex animate-banner-in items-center justify-between gap-4 rounded-3xl border border-red-200 bg-red-50 px-5 py-4 text-sm text-red-800 shadow-sm"
    >
      <div class="flex min-w-0 items-center gap-3">
        <div class="flex size-6 shrink-0 items-center justify-center rounded-full bg-red-100 font-bold text-red-600">
          !
        </div>
        <div class="min-w-0">
          <p class="font-semibold">{title}</p>
          <p class="break-words text-xs text-red-600">{message}</p>
        </div>
      </div>
      {actions && <div class="flex shrink-0 items-center gap-2">{actions}</div>}
      {onDismiss && (
        <button
          type="button"
          data-testid={dismissTestId}
          onClick={onDismiss}
          class="shrink-0 rounded-lg px-3 py-1.5 font-bold text-red-400 transition-colors hover:bg-red-100 hover:text-red-600"
        >
          Dismiss
        </button>
      )}
    </div>
  );
}
