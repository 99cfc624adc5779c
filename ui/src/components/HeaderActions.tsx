import type { TargetedEvent } from 'preact';
import {
  bulkUpload,
  copyToClipboard,
  downloadCsv,
  exportArchive,
  openHelp,
  setOptimizeExport,
} from '../actions';
import type { IntakeProgress } from '../types';
import {
  CheckIcon,
  CopyIcon,
  DownloadIcon,
  HelpIcon,
  SpinnerIcon,
  SpreadsheetIcon,
  UploadIcon,
} from './icons';

const OPTIMIZE_TIP =
  'Recommended for batches over 20 lots. Resizes images to max 1920px before zipping, saving 90% space & memory and preventing browser tab timeouts. Leave UNCHECKED for original high-res photos.';

const pill =
  'flex items-center gap-2 whitespace-nowrap rounded-full px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';

export function BulkUploadButton({ busy, progress }: { busy: boolean; progress: IntakeProgress }) {
  return (
    <button
      type="button"
      data-testid="bulk-upload"
      disabled={busy}
      onClick={bulkUpload}
      class={`${pill} bg-field enabled:hover:bg-chip`}
    >
      {busy ? <SpinnerIcon size={16} class="animate-spin" /> : <UploadIcon size={16} />}
      {busy ? `Processing ${progress.done}/${progress.total}...` : 'Bulk Upload Images'}
    </button>
  );
}

const onOptimizeChange = (e: TargetedEvent<HTMLInputElement>) =>
  setOptimizeExport(e.currentTarget.checked);

export function OptimizeExportToggle({ on }: { on: boolean }) {
  return (
    <label
      title={OPTIMIZE_TIP}
      class="flex cursor-pointer select-none items-center gap-2 whitespace-nowrap rounded-full border border-transparent bg-field/40 px-3 py-2 text-xs font-semibold text-muted transition-colors hover:border-hairline hover:bg-field hover:text-black"
    >
      <input
        type="checkbox"
        data-testid="optimize-export"
        checked={on}
        onChange={onOptimizeChange}
        class="size-4 cursor-pointer accent-black"
      />
      Optimize ZIP for Web/HiBid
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
      class={`${pill} bg-black text-white shadow-sm enabled:hover:bg-black/90`}
    >
      {exporting ? <SpinnerIcon size={16} class="animate-spin" /> : <DownloadIcon size={16} />}
      {exporting ? 'Exporting...' : 'Export Images (.zip)'}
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
      disabled={noLots}
      onClick={copyAll}
      class={`${pill} border border-hairline enabled:hover:bg-field`}
    >
      {copied ? <CheckIcon size={16} /> : <CopyIcon size={16} />}
      Copy for Spreadsheet
    </button>
  );
}

export function DownloadCsvButton({ noLots }: { noLots: boolean }) {
  return (
    <button
      type="button"
      data-testid="download-csv"
      disabled={noLots}
      onClick={downloadCsv}
      title="Download your current batch as a .csv file, opens directly in Excel or Google Sheets"
      class={`${pill} border border-hairline enabled:hover:bg-field`}
    >
      <SpreadsheetIcon size={16} />
      Download Spreadsheet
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
      class="rounded-full p-2 text-muted transition-colors hover:bg-field hover:text-black"
    >
      <HelpIcon size={20} />
    </button>
  );
}
