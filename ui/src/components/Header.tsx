import type { ViewState } from '../store';
import {
  BulkUploadButton,
  CopyAllButton,
  DownloadCsvButton,
  ExportZipButton,
  HelpButton,
  OptimizeExportToggle,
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

export function Header({ state }: { state: ViewState }) {
  const noLots = state.lots.length === 0;
  return (
    <header class="sticky top-0 z-40 flex items-center justify-between gap-6 border-b border-hairline bg-white/80 px-6 py-4 backdrop-blur-md">
      <Identity />
      <div class="flex flex-wrap items-center justify-end gap-x-4 gap-y-2">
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
