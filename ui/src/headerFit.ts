import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/**
 * How many steps (styles.css, "fit-f<n>") the header may take so that every
 * action stays on one row: the subtitle gives way to the saving indicator,
 * the spacing tightens, then the labels shorten to words, longest first
 * ("Optimize ZIP", "New Batch", "Copy All" and "CSV", "Upload", "Export ZIP");
 * last, "New Batch" down to its icon and, for the wider reset strip of the
 * smallest window, the optimize check box without its words.
 */
const STEPS = 9;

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
 * at a time until they fit, when the header is resized, when the font is
 * ready and whenever `deps` (what changes the actions' widths) change.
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
    // The labels are measured in the fallback face until Inter is ready;
    // "ready" also settles when the face loaded before this ran.
    let live = true;
    document.fonts?.ready.then(() => live && refit());
    document.fonts?.addEventListener('loadingdone', refit);
    return () => {
      live = false;
      resized.disconnect();
      document.fonts?.removeEventListener('loadingdone', refit);
    };
  }, [header, actions]);
}
