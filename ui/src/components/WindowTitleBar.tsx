import { CloseIcon } from './icons';

interface Props {
  /** The heading's id, for the window's aria-labelledby. */
  titleId: string;
  title: string;
  titleTestId?: string;
  subtitle?: string;
  closeTestId: string;
  onClose: () => void;
}

/** The top of a window: its heading, a line under it if any, and Close. */
export function WindowTitleBar({ titleId, title, titleTestId, subtitle, closeTestId, onClose }: Props) {
  return (
    <div class="flex shrink-0 items-center justify-between gap-4 border-b border-hairline px-8 py-5">
      <div class="min-w-0">
        <h2 id={titleId} data-testid={titleTestId} class="text-lg font-semibold tracking-tight">
          {title}
        </h2>
        {subtitle && <p class="mt-0.5 text-xs text-muted">{subtitle}</p>}
      </div>
      <button
        type="button"
        data-testid={closeTestId}
        title="Close"
        aria-label="Close"
        onClick={onClose}
        class="rounded-full p-2 text-muted transition-colors hover:bg-field hover:text-black"
      >
        <CloseIcon size={18} />
      </button>
    </div>
  );
}
