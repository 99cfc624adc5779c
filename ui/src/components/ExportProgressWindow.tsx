import { useLayoutEffect, useRef } from 'preact/hooks';
import type { ExportPhase } from '../types';
import { DownloadIcon } from './icons';

// Covers the whole window while an export runs: nothing behind it takes
// input until the export has ended (the screen behind is inert). It has no
// controls, so it holds the keyboard's focus itself and Tab goes nowhere.
export function ExportProgressWindow({
  phase,
  percent,
  message,
}: {
  phase: ExportPhase;
  percent: number;
  message: string;
}) {
  const preparing = phase === 'preparing';
  const dialog = useRef<HTMLDivElement>(null);
  // Before the first paint, so no key reaches the screen behind meanwhile.
  useLayoutEffect(() => {
    const opener = document.activeElement;
    dialog.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      e.preventDefault();
      dialog.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // Once the screen behind takes input again, which the same render undoes.
      queueMicrotask(() => {
        if (opener instanceof HTMLElement && opener.isConnected && !opener.closest('[inert]')) opener.focus();
      });
    };
  }, []);
  return (
    <div
      ref={dialog}
      tabIndex={-1}
      data-testid="export-progress"
      role="dialog"
      aria-modal="true"
      aria-labelledby="export-progress-title"
      class="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4 outline-none backdrop-blur-[8px]"
    >
      <div class="flex w-full max-w-md animate-window-in flex-col gap-6 rounded-3xl border border-hairline bg-white p-8 text-center shadow-2xl">
        <div class="flex flex-col items-center gap-3">
          <div class="rounded-2xl bg-black p-3 text-white">
            <DownloadIcon size={28} class="animate-pulse" />
          </div>
          <h2 id="export-progress-title" class="text-lg font-semibold tracking-tight">
            Exporting Auction Catalog
          </h2>
          <p data-testid="export-phase" class="text-xs font-bold uppercase tracking-wider text-muted">
            {preparing ? 'Phase 1 of 2: Preparing & Optimizing' : 'Phase 2 of 2: Packaging Archive'}
          </p>
        </div>
        <div>
          <div class="h-3 w-full rounded-full border border-hairline/60 bg-field p-0.5">
            <div
              data-testid="export-bar"
              class="h-full rounded-full bg-black transition-[width] duration-200 ease-out"
              style={{ width: `${percent}%` }}
            />
          </div>
          <div class="mt-2 flex justify-between text-xs font-semibold">
            <span class="text-muted">{preparing ? 'Preparing images...' : 'Zipping...'}</span>
            <span data-testid="export-percent" class="text-black">{`${percent}%`}</span>
          </div>
        </div>
        <div class="max-h-32 overflow-y-auto rounded-2xl border border-hairline/50 bg-field p-4 text-left">
          <p data-testid="export-message" class="break-all font-mono text-xs leading-relaxed text-ink">
            {message}
          </p>
        </div>
        <p class="text-[11px] text-label">
          Please keep Gavelry open until it finishes. Processing large batches may take a few moments
          as we compile high-quality files.
        </p>
      </div>
    </div>
  );
}
