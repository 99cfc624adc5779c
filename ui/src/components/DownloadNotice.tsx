import { dismissDownloadNotice, showInFolder } from '../actions';
import { CheckIcon } from './icons';
import { NoticeText } from './NoticeText';

// Names the file a download saved and where, with a way to see it, and the
// photos it holds only as previews or not at all (before the folder, so a cut
// line still shows them); one line that unfolds.
export function DownloadNotice({ fileName, folder, notes }: { fileName: string; folder: string; notes: string[] }) {
  return (
    <div
      role="status"
      data-testid="download-notice"
      class="flex min-h-10 animate-banner-in items-center gap-3 rounded-2xl border border-hairline bg-white py-1 pl-3 pr-1.5 text-sm shadow-sm"
    >
      <div class="flex size-5 shrink-0 items-center justify-center rounded-full bg-green-100 text-green-600">
        <CheckIcon size={12} />
      </div>
      <NoticeText full={[`Saved ${fileName} in ${folder}`, ...notes].join('\n')}>
        <span class="font-semibold">
          Saved <span data-testid="download-file-name">{fileName}</span>
        </span>
        {notes.map((note) => (
          <span key={note} data-testid="download-note" class="ml-2 text-xs font-semibold text-red-600">
            {note}
          </span>
        ))}
        <span data-testid="download-folder" class="ml-2 text-xs text-label">
          {folder}
        </span>
      </NoticeText>
      <div class="flex shrink-0 items-center gap-1">
        <button
          type="button"
          data-testid="show-in-folder"
          onClick={showInFolder}
          class="rounded-full bg-field px-3 py-1 text-xs font-semibold transition-colors hover:bg-chip"
        >
          Show in Folder
        </button>
        <button
          type="button"
          data-testid="dismiss-download-notice"
          onClick={dismissDownloadNotice}
          class="rounded-lg px-3 py-1 text-xs font-bold text-label transition-colors hover:bg-field hover:text-black"
        >
          Dismiss
        </button>
      </div>
    </div>
  );
}
