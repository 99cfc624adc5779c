import type { TargetedEvent } from 'preact';
import {
  bulkUpload,
  copyToClipboard,
  downloadCsv,
  exportArchive,
  openDetectionSettings,
  openHelp,
  redo,
  setOptimizeExport,
  undo,
} from '../actions';
import type { IntakeProgress } from '../types';
import {
  CheckIcon,
  CopyIcon,
  DownloadIcon,
  HelpIcon,
  SettingsIcon,
  RedoIcon,
  SpinnerIcon,
  SpreadsheetIcon,
  UndoIcon,
  UploadIcon,
} from './icons';

const OPTIMIZE_TIP =
  'Recommended for batches over 20 lots. Resizes images to max 1920px before zipping, saving 90% space & memory and keeping large exports quick. Leave UNCHECKED for original high-res photos.';

// fit-pill: pads less once the header tightens (styles.css).
const pill =
  'fit-pill flex items-center gap-2 whitespace-nowrap rounded-full px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';

// Each text stacks its readings in one grid cell, so the button is as wide as
// the widest of them: a count going up or a state changing moves nothing.
const stack = 'grid tabular-nums [&>*]:col-start-1 [&>*]:row-start-1';

export function BulkUploadButton({ busy, progress }: { busy: boolean; progress: IntakeProgress }) {
  const digits = '0'.repeat(Math.max(2, String(progress.total).length));
  const count = `${progress.done}/${progress.total}`;
  return (
    <button
      type="button"
      data-testid="bulk-upload"
      disabled={busy}
      onClick={bulkUpload}
      aria-label={busy ? `Processing ${count}...` : 'Bulk Upload Images'}
      title="Bulk Upload Images"
      class={`${pill} bg-field enabled:hover:bg-chip`}
    >
      {busy ? <SpinnerIcon size={16} class="shrink-0 animate-spin" /> : <UploadIcon size={16} class="shrink-0" />}
      <span class="fit-f6-hide">
        <span class={stack}>
          <span class={busy ? 'invisible' : ''}>Bulk Upload Images</span>
          <span aria-hidden="true" class="invisible">{`Processing ${digits}/${digits}...`}</span>
          {busy && <span>{`Processing ${count}...`}</span>}
        </span>
      </span>
      {/* Shorter, still words: "Upload", counting as "Adding 3/15". */}
      <span class="fit-f6-show">
        <span class={stack}>
          <span class={busy ? 'invisible' : ''}>Upload</span>
          <span aria-hidden="true" class="invisible">{`Adding ${digits}/${digits}`}</span>
          {busy && <span>{`Adding ${count}`}</span>}
        </span>
      </span>
    </button>
  );
}

const onOptimizeChange = (e: TargetedEvent<HTMLInputElement>) =>
  setOptimizeExport(e.currentTarget.checked);

export function OptimizeExportToggle({ on }: { on: boolean }) {
  return (
    <label
      title={OPTIMIZE_TIP}
      class="fit-pill-narrow flex cursor-pointer select-none items-center gap-2 whitespace-nowrap rounded-full border border-transparent bg-field/40 px-3 py-2 text-xs font-semibold text-muted transition-colors hover:border-hairline hover:bg-field hover:text-black"
    >
      <input
        type="checkbox"
        data-testid="optimize-export"
        checked={on}
        onChange={onOptimizeChange}
        aria-label="Optimize ZIP for Web/HiBid"
        class="size-4 cursor-pointer accent-black"
      />
      <span class="fit-f3-hide">Optimize ZIP for Web/HiBid</span>
      <span class="fit-f3-show fit-f9-hide">Optimize ZIP</span>
    </label>
  );
}

export function ExportZipButton({ noLots, exporting }: { noLots: boolean; exporting: boolean }) {
  return (
    <button
      type="button"
      data-testid="export-zip"
      disabled={noLots || exporting}
      onClick={exportArchive}
      aria-label={exporting ? 'Exporting...' : 'Export Images (.zip)'}
      class={`${pill} bg-black text-white shadow-sm enabled:hover:bg-black/90`}
    >
      {exporting ? <SpinnerIcon size={16} class="shrink-0 animate-spin" /> : <DownloadIcon size={16} class="shrink-0" />}
      {exporting ? (
        'Exporting...'
      ) : (
        <>
          <span class="fit-f7-hide">Export Images (.zip)</span>
          <span class="fit-f7-show">Export ZIP</span>
        </>
      )}
    </button>
  );
}

const copyAll = () => copyToClipboard('all');

export function CopyAllButton({ noLots, copied }: { noLots: boolean; copied: boolean }) {
  return (
    <button
      type="button"
      data-testid="copy-all"
      data-copied={copied}
      aria-label="Copy for Spreadsheet"
      title="Copy for Spreadsheet"
      disabled={noLots}
      onClick={copyAll}
      class={`${pill} border border-hairline enabled:hover:bg-field`}
    >
      {copied ? <CheckIcon size={16} class="shrink-0" /> : <CopyIcon size={16} class="shrink-0" />}
      <span class="fit-f5-hide">Copy for Spreadsheet</span>
      <span class="fit-f5-show">Copy All</span>
    </button>
  );
}

export function DownloadCsvButton({ noLots }: { noLots: boolean }) {
  return (
    <button
      type="button"
      data-testid="download-csv"
      aria-label="Download Spreadsheet"
      disabled={noLots}
      onClick={downloadCsv}
      title="Download your current batch as a .csv file, opens directly in Excel or Google Sheets"
      class={`${pill} border border-hairline enabled:hover:bg-field`}
    >
      <SpreadsheetIcon size={16} class="shrink-0" />
      <span class="fit-f5-hide">Download Spreadsheet</span>
      <span class="fit-f5-show">CSV</span>
    </button>
  );
}

export function HelpButton() {
  return (
    <button
      type="button"
      data-testid="help"
      onClick={openHelp}
      title="Open the User Instructions"
      aria-label="Open the User Instructions"
      class="fit-icon-button rounded-full p-2 text-muted transition-colors hover:bg-field hover:text-black"
    >
      <HelpIcon size={20} />
    </button>
  );
}

export function DetectionSettingsButton() {
  return (
    <button
      type="button"
      data-testid="detection-settings"
      onClick={openDetectionSettings}
      title="Image detection settings"
      aria-label="Image detection settings"
      class="fit-icon-button rounded-full p-2 text-muted transition-colors hover:bg-field hover:text-black"
    >
      <SettingsIcon size={20} />
    </button>
  );
}

// The step each would take is in the tooltip ("Undo Delete Lot 12"); the
// labels are the first to go when the header is short of room.
export function UndoRedoButtons({ undoStep, redoStep }: { undoStep: string | null; redoStep: string | null }) {
  const undoName = undoStep ? `Undo ${undoStep}` : 'Nothing to Undo';
  const redoName = redoStep ? `Redo ${redoStep}` : 'Nothing to Redo';
  // One outlined pair; down to their icons they pad little, as the header has
  // little room to spare (styles.css, "undo-pair").
  const button = `${pill} undo-button enabled:hover:bg-field`;
  return (
    <div class="undo-pair flex shrink-0 items-center divide-x divide-hairline rounded-full border border-hairline">
      <button
        type="button"
        data-testid="undo"
        disabled={!undoStep}
        onClick={undo}
        title={`${undoName} (Ctrl+Z)`}
        aria-label={undoName}
        class={button}
      >
        <UndoIcon size={16} class="shrink-0" />
        <span class="fit-f1-hide">Undo</span>
      </button>
      <button
        type="button"
        data-testid="redo"
        disabled={!redoStep}
        onClick={redo}
        title={`${redoName} (Ctrl+Shift+Z)`}
        aria-label={redoName}
        class={button}
      >
        <RedoIcon size={16} class="shrink-0" />
        <span class="fit-f1-hide">Redo</span>
      </button>
    </div>
  );
}
