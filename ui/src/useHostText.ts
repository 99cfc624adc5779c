// Text fields whose value lives in the core. The field is left uncontrolled
// while it has focus, so an echo of what the user just typed can never move
// the caret or drop a keystroke; the core's value is taken when unfocused.

import { useLayoutEffect, useRef } from 'preact/hooks';

export interface HostTextOptions {
  /** Called with the raw text on every edit. */
  onText: (text: string) => void;
  /**
   * When set, a committed edit (change event: blur after typing, Enter, the
   * number arrows) shows this normalised text at once and adopts the core's
   * next value even while focused.
   */
  normalise?: (text: string) => string;
}

export function useHostText<E extends HTMLInputElement | HTMLTextAreaElement = HTMLInputElement>(
  coreValue: string,
  { onText, normalise }: HostTextOptions,
) {
  const ref = useRef<E>(null);
  const latest = useRef(coreValue);
  latest.current = coreValue;
  const typed = useRef(false);
  const adoptNext = useRef(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const focused = document.activeElement === el;
    if (!focused || adoptNext.current) {
      adoptNext.current = false;
      if (el.value !== coreValue) el.value = coreValue;
    }
  }, [coreValue]);

  const onFocus = () => {
    typed.current = false;
  };

  const onInput = (e: Event) => {
    typed.current = true;
    adoptNext.current = false;
    onText((e.currentTarget as E).value);
  };

  const onChange = (e: Event) => {
    if (!normalise) return;
    const el = e.currentTarget as E;
    el.value = normalise(el.value);
    adoptNext.current = true;
  };

  const onBlur = () => {
    const el = ref.current;
    // Nothing typed since focus: show whatever the core holds now.
    if (el && !typed.current && el.value !== latest.current) el.value = latest.current;
  };

  return { ref, onFocus, onInput, onChange, onBlur };
}
