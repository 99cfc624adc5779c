// The keys of the whole window: undo and redo, the pool search, Escape and
// Delete outside the pool and the cards (which handle their own keys).

import { clearSelection, endTyping, redo, removePoolImages, undo } from './actions';
import { selectedPoolIds } from './store';

function isTextField(el: Element | null): el is HTMLInputElement | HTMLTextAreaElement {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'file'].includes(el.type);
}

// A window over the screen takes its own keys.
const windowOpen = () => !!document.querySelector('[role="dialog"], [aria-modal="true"]');

/**
 * In a text field the field's own undo goes first; when it has nothing left
 * (the text stays as it was) the batch's step is taken instead.
 */
function undoOrRedo(e: KeyboardEvent, batchStep: () => void) {
  const field = document.activeElement;
  if (!isTextField(field)) {
    e.preventDefault();
    batchStep();
    return;
  }
  const before = field.value;
  setTimeout(() => {
    if (field.value !== before) return;
    // A focused field keeps its own text (useHostText): leaving it lets it
    // show what the step makes of it.
    field.blur();
    batchStep();
  }, 0);
}

export function onWindowKey(e: KeyboardEvent) {
  if (e.defaultPrevented || windowOpen()) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (ctrl && !e.altKey && key === 'z') {
    undoOrRedo(e, e.shiftKey ? redo : undo);
  } else if (ctrl && !e.altKey && !e.shiftKey && key === 'y') {
    undoOrRedo(e, redo);
  } else if (ctrl && !e.altKey && !e.shiftKey && key === 'f') {
    e.preventDefault();
    document.querySelector<HTMLInputElement>('[data-testid="search"]')?.focus();
  } else if (e.key === 'Escape' && !isTextField(document.activeElement)) {
    clearSelection();
  } else if (e.key === 'Delete' && !isTextField(document.activeElement)) {
    const ids = selectedPoolIds();
    if (ids.length > 0) removePoolImages(ids);
  }
}

// Leaving a field ends its run of typing: the next edit is a step of its own.
function onFocusOut(e: FocusEvent) {
  if (isTextField(e.target as Element | null)) endTyping();
}

export function installWindowKeys() {
  document.addEventListener('keydown', onWindowKey);
  document.addEventListener('focusout', onFocusOut);
}
