import type { CopyMode, Lot, RunAllState, Settings } from '../types';
import { ColumnCopyButtons } from './ColumnCopyButtons';
import { CountBadge } from './CountBadge';
import { SparklesIcon } from './icons';
import { LotList } from './LotList';
import { RunAllButton } from './RunAllButton';
import { SettingsBar } from './SettingsBar';

function LotsEmpty() {
  return (
    <div
      data-testid="lots-empty"
      // 128 px above and below its text where the window has the height;
      // in a shorter one it gives up some of that rather than overflow.
      class="flex max-h-[410px] min-h-[220px] flex-1 animate-fade-in-late flex-col items-center justify-center rounded-[32px] border-2 border-dashed border-hairline bg-white/50 py-8 text-center text-muted"
    >
      <SparklesIcon size={48} strokeWidth={1} class="mb-4" />
      <p class="text-sm font-semibold text-black">Ready to catalog?</p>
      <p class="mt-2 max-w-[200px] text-xs">
        Select images from your pool and click "Create Lot" to make your first lot.
      </p>
    </div>
  );
}

interface Props {
  lots: Lot[];
  lotOrder: string[];
  selectionSize: number;
  settings: Settings;
  copiedColumn: CopyMode | null;
  run: RunAllState;
}

export function CatalogedLotsPanel({ lots, lotOrder, selectionSize, settings, copiedColumn, run }: Props) {
  return (
    <section class="flex min-h-0 min-w-0 flex-col gap-6 short:gap-3 lg:col-span-7">
      {/* The title row keeps its height with or without the batch detection
          button; the column buttons have a row of their own, all in sight. */}
      <div class="flex flex-col gap-2">
        <div class="flex min-h-8 items-center justify-between gap-4">
          <div class="flex shrink-0 items-center gap-2">
            <h2 class="whitespace-nowrap text-lg font-semibold">Cataloged Lots</h2>
            <CountBadge count={lotOrder.length} testId="lots-count" />
          </div>
          {run.shown && <RunAllButton run={run} />}
        </div>
        <ColumnCopyButtons copiedColumn={copiedColumn} />
      </div>

      <SettingsBar settings={settings} />

      <LotList lots={lots} order={lotOrder} selectionSize={selectionSize} />

      {lots.length === 0 && <LotsEmpty />}
    </section>
  );
}
