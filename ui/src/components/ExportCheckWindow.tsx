import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { answerExportCheck } from '../actions';
import { keepTabInside } from '../focusTrap';
import type { CheckedLot, ExportCheck } from '../types';
import { WarningIcon } from './icons';
import { WindowCheckbox } from './WindowCheckbox';

function lotLabel(lot: CheckedLot): string {
  return lot.lotNumber.trim() === '' ? `Lot without a number (card ${lot.position})` : `Lot ${lot.lotNumber}`;
}

/** What "Export formulas as text" changes in the file. */
function asTextNote(cells: number): string {
  const which = cells === 1 ? 'the cell named as a formula' : `the ${cells} cells named as formulas`;
  return `An apostrophe (') goes in front of ${which}, so spreadsheet programs show ${cells === 1 ? 'it' : 'them'} as text, apostrophe included. Nothing else in the file changes, and your lots keep what you typed.`;
}

/** Brings the card of `lotId` into view in the lot list. */
function showCard(lotId: string) {
  const card = document.querySelector(`[data-testid="lot-card"][data-id="${CSS.escape(lotId)}"]`);
  card?.scrollIntoView({ block: 'start', inline: 'nearest' });
}

/**
 * Shown before an export that would go out with problems: the lots named by
 * number, each with what is wrong (the core's reasons). "Export Anyway"
 * exports as things are, or with the cells named as formulas written as text
 * when the user ticks that; "Go Back" (or Escape) exports nothing and brings
 * the first lot named into view. Focus stays inside while it is open and goes
 * back to the button that opened it.
 */
export function ExportCheckWindow({ check }: { check: ExportCheck }) {
  const panel = useRef<HTMLDivElement>(null);
  const firstLot = check.lots[0]?.id;
  const goBack = () => {
    answerExportCheck(false);
    if (firstLot) showCard(firstLot);
  };
  const [formulasAsText, setFormulasAsText] = useState(false);
  const exportAnyway = () => answerExportCheck(true, formulasAsText && check.formulaCells > 0);
  // The handler below is set once; it reads the latest through this.
  const latestGoBack = useRef(goBack);
  latestGoBack.current = goBack;

  useLayoutEffect(() => {
    const opener = document.activeElement;
    panel.current?.querySelector<HTMLElement>('[data-testid="export-check-back"]')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Tab' && panel.current) keepTabInside(panel.current, e);
      if (e.key === 'Escape') {
        e.preventDefault();
        latestGoBack.current();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // Once the screen behind is no longer inert, which the same render undoes.
      queueMicrotask(() => {
        if (opener instanceof HTMLElement && opener !== document.body && opener.isConnected) opener.focus();
      });
    };
  }, []);

  const count = check.lots.length;
  const what = check.kind === 'archive' ? 'image archive' : 'spreadsheet';
  return (
    <div
      data-testid="export-check-backdrop"
      class="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/40 p-4 backdrop-blur-[8px]"
    >
      <div
        ref={panel}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="export-check-title"
        aria-describedby="export-check-intro"
        data-testid="export-check"
        data-kind={check.kind}
        class="flex max-h-[calc(100vh-32px)] w-full max-w-lg animate-window-in flex-col gap-6 rounded-3xl border border-hairline bg-white p-8 text-ink shadow-2xl"
      >
        <div class="flex flex-col items-center gap-3 text-center">
          <div class="rounded-2xl border border-red-200 bg-red-50 p-3 text-red-600">
            <WarningIcon size={28} />
          </div>
          <h2 id="export-check-title" class="text-lg font-semibold tracking-tight">
            Check Before Export
          </h2>
          <p id="export-check-intro" class="text-sm text-muted">
            {count === 1 ? '1 lot' : `${count} lots`} may not come out as you expect in the {what}. Go
            back to fix {count === 1 ? 'it' : 'them'}, or export as {count === 1 ? 'it is' : 'they are'}.
          </p>
        </div>
        <ul
          data-testid="export-check-lots"
          class="flex min-h-0 flex-col gap-3 overflow-y-auto rounded-2xl border border-hairline/50 bg-field p-4 text-left"
        >
          {check.lots.map((lot) => (
            <li key={lot.id} data-testid="export-check-lot" data-id={lot.id} class="flex min-w-0 flex-col gap-1">
              <p class="line-clamp-2 break-all text-sm font-semibold" title={lot.lotNumber}>
                {lotLabel(lot)}
              </p>
              <ul class="flex flex-col gap-0.5">
                {lot.problems.map((problem, i) => (
                  <li
                    key={i}
                    data-testid="export-check-problem"
                    data-kind={problem.kind}
                    class="flex gap-2 break-words text-xs leading-relaxed text-body"
                  >
                    <span aria-hidden="true" class="mt-[7px] size-1 shrink-0 rounded-full bg-red-400" />
                    <span class="min-w-0">{problem.reason}</span>
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
        {check.formulaCells > 0 && (
          <WindowCheckbox
            testId="export-check-as-text"
            checked={formulasAsText}
            onChange={setFormulasAsText}
            describedBy="export-check-as-text-note"
            top
            class="text-left"
          >
            <span class="flex min-w-0 flex-col gap-1">
              <span class="font-medium">Export formulas as text</span>
              <span id="export-check-as-text-note" data-testid="export-check-as-text-note" class="text-xs leading-relaxed text-muted">
                {asTextNote(check.formulaCells)}
              </span>
            </span>
          </WindowCheckbox>
        )}
        <div class="flex justify-end gap-3">
          <button
            type="button"
            data-testid="export-check-back"
            onClick={goBack}
            class="rounded-full bg-field px-5 py-2 text-sm font-medium transition-colors hover:bg-chip"
          >
            Go Back
          </button>
          <button
            type="button"
            data-testid="export-check-anyway"
            onClick={exportAnyway}
            class="rounded-full bg-black px-5 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-black/90"
          >
            Export Anyway
          </button>
        </div>
      </div>
    </div>
  );
}
