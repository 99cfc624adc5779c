import { dismissDownloadNotice, showInFolder } from '../actions';
import { CheckIcon } from './icons';
import { NoticeText } from './NoticeText';

// Names the file a download saved and where, with a way to see it; one line.
export function DownloadNotice({ fileName, folder }: { fileName: string; folder: string }) {
  return (
    <div
      role="status"
      data-testid="download-notice"
      class="flex min-h-10 animate-banner-in items-center gap-3 rounded-2xl border border-hairline bg-white py-1 pl-3 pr-1.5 text-sm shadow-sm"
    >
      <div class="flex size-5 shrink-0 items-center justify-center rounded-full bg-green-100 text-green-600">
        <CheckIcon size={12} />
      </div>
      <NoticeText full={`Saved ${fileName} in ${folder}`}>
        <span class="font-semibold">
          Saved <span data-testid="download-file-name">{fileName}</span>
        </span>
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
