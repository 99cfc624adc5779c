// The saved batch could not be loaded. It stays up while the program runs:
// nothing is being saved, and the user must not mistake that for safety.
export function StoreNoticeBanner({ message }: { message: string }) {
  return (
    <div
      role="alert"
      data-testid="store-notice"
      class="flex animate-banner-in items-center gap-3 rounded-3xl border border-red-200 bg-red-50 px-5 py-4 text-sm text-red-800 shadow-sm"
    >
      <div class="flex size-6 shrink-0 items-center justify-center rounded-full bg-red-100 font-bold text-red-600">
        !
      </div>
      <div class="min-w-0">
        <p class="font-semibold">Saved batch not loaded</p>
        <p class="break-words text-xs text-red-600">{message}</p>
      </div>
    </div>
  );
}
