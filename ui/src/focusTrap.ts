// Keeps the keyboard inside a modal window.

import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

const FOCUSABLE = 'button:not([disabled]), [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** Moves Tab and Shift+Tab round the panel's controls, so focus never leaves it. */
export function keepTabInside(panel: HTMLElement, e: KeyboardEvent) {
  const items = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && panel.contains(active);
  if (e.shiftKey && (active === first || !inside)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !inside)) {
    e.preventDefault();
    first.focus();
  }
}

/**
 * A modal window's hold on the keyboard, from before its first paint (so keys
 * already go to the window): the focus starts on the panel's `start` (a
 * selector), Tab stays inside the panel, Escape calls `onEscape` when given,
 * and on closing the focus goes back to the control that opened the window,
 * or to `fallback` (a selector for the window's one way in) when that is gone.
 */
export function useModalFocus(
  panel: RefObject<HTMLElement | null>,
  start: string,
  fallback: string,
  onEscape?: () => void,
) {
  useLayoutEffect(() => {
    const opener = document.activeElement;
    panel.current?.querySelector<HTMLElement>(start)?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Tab' && panel.current) keepTabInside(panel.current, e);
      if (e.key === 'Escape' && onEscape) {
        e.preventDefault();
        onEscape();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // Once the screen behind is no longer inert, which the same render
      // undoes. A click does not always focus the button it pressed.
      queueMicrotask(() => {
        const back =
          opener instanceof HTMLElement && opener !== document.body && opener.isConnected
            ? opener
            : document.querySelector<HTMLElement>(fallback);
        back?.focus();
      });
    };
  }, [panel, start, fallback, onEscape]);
}
