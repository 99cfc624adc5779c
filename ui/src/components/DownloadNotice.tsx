import { dismissDownloadNotice, showInFolder } from '../actions';
import { CheckIcon } from './icons';

// Names the file a download saved and where, with a way to see it, and the
// photos it holds only as previews or not at all.
export function DownloadNotice({ fileName, folder, notes }: { fileName: string; folder: string; notes: string[] }) {
  return (
    <div
      role="status"
      data-testid="download-notice"
      class="flex animate-banner-in items-center justify-between gap-4 rounded-3xl border border-hairline bg-white px-5 py-4 text-sm shadow-sm"
    >
      <div class="flex min-w-0 items-center gap-3">
        <div class="flex size-6 shrink-0 items-center justify-center rounded-full bg-green-100 text-green-600">
          <CheckIcon size={14} />
        </div>
        <div class="min-w-0">
          <p class="font-semibold">
            Saved <span data-testid="download-file-name">{fileName}</span>
          </p>
          <p data-testid="download-folder" class="break-all text-xs text-muted">
            {folder}
          </p>
          {notes.map((note) => (
            <p key={note} data-testid="download-note" class="mt-1 break-words text-xs text-red-600">
              {note}
            </p>
          ))}
        </div>
      </div>
      <div class="flex shrink-0 items-center gap-2">
        <button
          type="button"
          data-testid="show-in-folder"
          onClick={showInFolder}
          class="rounded-full bg-field px-4 py-2 text-xs font-semibold transition-colors hover:bg-chip"
        >
          Show in Folder
        </button>
        <button
          type="button"
          data-testid="dismiss-download-notice"
          onClick={dismissDownloadNotice}
          class="rounded-lg px-3 py-1.5 text-xs font-bold text-muted transition-colors hover:bg-field hover:text-black"
        >
          Dismiss
        </button>
      </div>
    </div>
  );
}
