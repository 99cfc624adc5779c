import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

/**
 * A notice's words on one line, cut with an ellipsis where the line is too
 * short; the whole text is the tooltip, and a click unfolds it.
 */
export function NoticeText({ full, children }: { full: string; children: ComponentChildren }) {
  const [open, setOpen] = useState(false);
  return (
    <button
      type="button"
      aria-expanded={open}
      title={open ? undefined : full}
      onClick={() => setOpen(!open)}
      class={`min-w-0 flex-1 cursor-default select-text rounded-md text-left ${open ? 'break-words' : 'truncate'}`}
    >
      {children}
    </button>
  );
}
