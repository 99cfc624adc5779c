import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useHeaderFit } from '../headerFit';
import type { ViewState } from '../store';
import {
  BulkUploadButton,
  CopyAllButton,
  DetectionSettingsButton,
  DownloadCsvButton,
  ExportZipButton,
  HelpButton,
  OptimizeExportToggle,
  UndoRedoButtons,
} from './HeaderActions';
import { LogoIcon } from './icons';
import { ResetConfirmStrip, StartNewBatchButton } from './ResetControls';
import { SaveIndicator } from './SaveIndicator';

// The saving indicator sits beside the name, or under it once the subtitle
// has given way (styles.css, "identity-text"): the actions keep its room.
function Identity({ children }: { children: ComponentChildren }) {
  return (
    <div class="flex shrink-0 items-center gap-3">
      <div class="rounded-xl bg-black p-2 text-white">
        <LogoIcon size={24} />
      </div>
      <div class="identity-text grid items-center">
        <h1 class="text-xl font-semibold tracking-tight [grid-area:title]">Gavelry</h1>
        {children}
        <p class="fit-f1-hide text-xs font-medium uppercase tracking-wider text-muted [grid-area:sub]">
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
    state.isLoaded,
    state.confirmingReset,
    state.intakeBusy,
    state.isExporting,
    !!state.undoStep,
    !!state.redoStep,
  ]);
  return (
    <header
      ref={header}
      inert={inert}
      class="fit-header relative z-40 flex shrink-0 items-center justify-between gap-6 border-b border-hairline bg-white/80 px-6 py-4"
    >
      <Identity>
        <SaveIndicator
          shown={state.isLoaded && !state.confirmingReset}
          isSaving={state.isSaving}
          failure={state.saveFailure}
        />
      </Identity>
      {/* One row, always: labels shorten (useHeaderFit) rather than wrap. */}
      <div ref={actions} class="fit-actions flex min-w-0 flex-1 items-center justify-end gap-4">
        <UndoRedoButtons undoStep={state.undoStep} redoStep={state.redoStep} />
        {state.confirmingReset ? <ResetConfirmStrip /> : <StartNewBatchButton />}
        <BulkUploadButton busy={state.intakeBusy} progress={state.intakeProgress} />
        <OptimizeExportToggle on={state.settings.optimizeExport} />
        <ExportZipButton noLots={noLots} exporting={state.isExporting} />
        <CopyAllButton noLots={noLots} copied={state.copiedColumn === 'all'} />
        <DownloadCsvButton noLots={noLots} />
        {/* The two icon buttons side by side, as one group: the labels keep
            their room at 1400 px. */}
        <div class="flex items-center">
          <DetectionSettingsButton />
          <HelpButton />
        </div>
      </div>
    </header>
  );
}
