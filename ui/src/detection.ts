// Which lots are due for image detection, and how the run-all button reads.

import type { Lot } from './types';

const MARKER_ERROR = 'Error generating title';
const MARKER_NO_KEY = 'Missing API Key';

export function needsDetection(lot: Lot): boolean {
  return (
    lot.status === 'draft' ||
    lot.status === 'error' ||
    lot.title === MARKER_ERROR ||
    lot.title === MARKER_NO_KEY
  );
}

export interface RunAllState {
  shown: boolean;
  disabled: boolean;
  label: string;
}

export function runAllState(lots: readonly Lot[]): RunAllState {
  const generating = lots.some((l) => l.status === 'generating');
  const retry = lots.some((l) => l.status === 'error' || l.title === MARKER_ERROR);
  return {
    shown: lots.some(needsDetection),
    disabled: generating,
    label: generating
      ? 'Generating...'
      : retry
        ? 'Retry Errors & Run Drafts'
        : 'Run Image Detection on All Drafts',
  };
}
