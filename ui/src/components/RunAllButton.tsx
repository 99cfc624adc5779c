import { runDetectionOnAll } from '../actions';
import type { RunAllState } from '../types';
import { SparklesIcon } from './icons';

export function RunAllButton({ run }: { run: RunAllState }) {
  return (
    <button
      type="button"
      data-testid="run-all"
      disabled={run.disabled}
      onClick={runDetectionOnAll}
      class="flex shrink-0 items-center gap-2 whitespace-nowrap rounded-full bg-black px-4 py-2 text-[10px] font-bold uppercase text-white shadow-sm transition-colors enabled:hover:bg-black/90 disabled:cursor-not-allowed disabled:opacity-50"
    >
      <SparklesIcon size={14} />
      {run.label}
    </button>
  );
}
