import { useRef } from 'preact/hooks';
import { useHeaderFit } from '../headerFit';
import type { ViewState } from '../store';
import {
  BulkUploadButton,
  CopyAllButton,
  DownloadCsvButton,
  ExportZipButton,
  HelpButton,
  OptimizeExportToggle,
  UndoRedoButtons,
} from './HeaderActions';
import { LogoIcon } from './icons';
import { ResetConfirmStrip, StartNewBatchButton } from './ResetControls';
import { SaveIndicator } from './SaveIndicator';

function Identity() {
  return (
    <div class="flex shrink-0 items-center gap-3">
      <div class="rounded-xl bg-black p-2 text-white">
        <LogoIcon size={24} />
      </div>
      <div>
        <h1 class="text-xl font-semibold tracking-tight">Gavelry</h1>
        <p class="text-xs font-medium uppercase tracking-wider text-muted">
          For Auction Flex 360 &amp; HiBid
        </p>
      </div>
    </div>
  );
}

export function Header({ state, inert }: { state: ViewState; inert?: boolean }) {
  const noLots = state.lots.length === 0;
  const header = useRef<HTMLElement>(null);
  const actions = useRef<HTMLDivElement>(null);
  useHeaderFit(header, actions, [
    state.confirmingReset,
    state.isLoaded,
    state.isSaving,
    !!state.saveFailure,
    state.intakeBusy,
    state.isExporting,
    !!state.undoStep,
    !!state.redoStep,
  ]);
  return (
    <header
      ref={header}
      inert={inert}
      class="relative z-40 flex shrink-0 items-center justify-between gap-6 border-b border-hairline bg-white/80 px-6 py-4"
    >
      <Identity />
      {/* One row, always: labels shorten (useHeaderFit) rather than wrap. */}
      <div ref={actions} class="fit-f6-gap flex min-w-0 flex-1 items-center justify-end gap-4">
        <UndoRedoButtons undoStep={state.undoStep} redoStep={state.redoStep} />
        {state.confirmingReset ? (
          <ResetConfirmStrip />
        ) : (
          <>
            {state.isLoaded && <SaveIndicator isSaving={state.isSaving} failure={state.saveFailure} />}
            <StartNewBatchButton />
          </>
        )}
        <BulkUploadButton busy={state.intakeBusy} progress={state.intakeProgress} />
        <OptimizeExportToggle on={state.settings.optimizeExport} />
        <ExportZipButton noLots={noLots} exporting={state.isExporting} />
        <CopyAllButton noLots={noLots} copied={state.copiedColumn === 'all'} />
        <DownloadCsvButton noLots={noLots} />
        <HelpButton />
      </div>
    </header>
  );
}
