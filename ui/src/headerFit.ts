import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/**
 * How many steps of shortening (styles.css, "fit-f<n>") the header's labels
 * may take so that every action stays on one row: the spreadsheet buttons
 * first, then the upload button's label, then the other labels, gaps and
 * paddings; last, the idle upload button down to its icon.
 */
const STEPS = 8;

function overflows(actions: HTMLElement): boolean {
  // The row is aligned to its end, so what does not fit runs out at its start.
  const first = actions.firstElementChild;
  return !!first && first.getBoundingClientRect().left < actions.getBoundingClientRect().left - 0.5;
}

function setStep(header: HTMLElement, step: number) {
  const tokens = [];
  for (let i = 1; i <= step; i++) tokens.push(`f${i}`);
  header.dataset.fit = tokens.join(' ');
}

function fit(header: HTMLElement | null, actions: HTMLElement | null) {
  if (!header || !actions) return;
  let step = 0;
  setStep(header, step);
  while (step < STEPS && overflows(actions)) setStep(header, ++step);
}

/**
 * Keeps the header's actions on one row: from full labels, shortens one step
 * at a time until they fit, when the header is resized, when the font has
 * loaded and whenever `deps` (what changes the actions' widths) change.
 * Runs before paint, so no intermediate step is ever seen.
 */
export function useHeaderFit(
  header: RefObject<HTMLElement | null>,
  actions: RefObject<HTMLElement | null>,
  deps: readonly (boolean | number | string)[],
): void {
  // The values, not the array (a new one at each render), say when to fit.
  const changes = JSON.stringify(deps);
  useLayoutEffect(() => fit(header.current, actions.current), [header, actions, changes]);
  useLayoutEffect(() => {
    const h = header.current;
    if (!h) return;
    const refit = () => fit(header.current, actions.current);
    const resized = new ResizeObserver(refit);
    resized.observe(h);
    document.fonts?.addEventListener('loadingdone', refit);
    return () => {
      resized.disconnect();
      document.fonts?.removeEventListener('loadingdone', refit);
    };
  }, [header, actions]);
}
