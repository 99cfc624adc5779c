import { useRef, useState } from 'preact/hooks';
import { useModalFocus } from '../focusTrap';
import { helpSection, helpSections } from '../helpSections';
import { WindowTitleBar } from './WindowTitleBar';

/**
 * The in-app help: a modal window with the topic list at the left and the
 * chosen topic at the right. The screen mounts it afresh at every opening, so
 * it always starts on the first topic. Only its close button closes it (not
 * Escape, not the backdrop); focus stays inside while it is open, on the text
 * whenever a topic is chosen, and goes back to the help button after.
 */
export function InstructionsWindow({ onClose }: { onClose: () => void }) {
  const [activeSectionId, setActiveSectionId] = useState('photography');
  const section = helpSection(activeSectionId);
  const panel = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  // The text holds the focus, so the keys that scroll go to it at once.
  const choose = (id: string) => {
    setActiveSectionId(id);
    text.current?.focus();
  };

  // The help button is the one way in.
  useModalFocus(panel, '[data-testid="help-text"]', '[data-testid="help"]');

  return (
    <div
      data-testid="help-backdrop"
      class="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/40 p-4 backdrop-blur-[8px]"
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="help-title"
        data-testid="help-window"
        class="flex h-[80vh] w-full max-w-[896px] animate-window-in overflow-hidden rounded-3xl border border-hairline bg-white font-sans text-ink shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)]"
      >
        <nav class="flex w-60 shrink-0 flex-col border-r border-hairline bg-field">
          <div class="border-b border-hairline p-5">
            <h2 id="help-title" class="text-base font-semibold tracking-tight">
              User Instructions
            </h2>
            <p class="mt-0.5 text-xs text-muted">How Gavelry works</p>
          </div>
          <div class="no-scrollbar flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-2">
            {helpSections.map((s) => {
              const shown = s.id === section.id;
              const Icon = s.icon;
              return (
                <button
                  key={s.id}
                  type="button"
                  data-testid={`help-topic-${s.id}`}
                  aria-current={shown ? 'true' : undefined}
                  onClick={() => choose(s.id)}
                  class={`flex w-full shrink-0 items-center gap-2.5 rounded-xl px-3 py-2.5 text-left text-sm font-medium transition-colors ${
                    shown ? 'bg-black text-white' : 'text-body hover:bg-chip'
                  }`}
                >
                  <Icon size={15} class="shrink-0" />
                  {s.label}
                </button>
              );
            })}
          </div>
        </nav>

        <div class="flex min-w-0 flex-1 flex-col">
          <WindowTitleBar
            titleId="help-section-title"
            titleTestId="help-section-title"
            title={section.label}
            closeTestId="help-close"
            onClose={onClose}
          />
          {/* One scroll box for every topic: changing topic keeps the offset.
              It takes the focus, so the arrow keys, Page Down and Space
              scroll it; its ring is drawn inside, where the panel's round
              corners do not cut it. */}
          <div
            ref={text}
            data-testid="help-text"
            tabIndex={0}
            role="region"
            aria-labelledby="help-section-title"
            class="min-h-0 flex-1 overflow-y-auto rounded-br-[23px] px-8 py-6 focus-visible:-outline-offset-2"
          >
            {section.content}
          </div>
        </div>
      </div>
    </div>
  );
}
