import {
  clearSelection,
  clickPoolImage,
  createLotFromSelection,
  groupByStickers,
  removePoolImages,
} from '../actions';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { gridPieces, useGridWindow } from '../gridWindow';
import { memo } from '../memo';
import type { ViewState } from '../store';
import { CountBadge } from './CountBadge';
import { PictureIcon, PlusIcon, StickerScanIcon } from './icons';
import { ImageTile } from './ImageTile';
import { PoolSearch } from './PoolSearch';

function SelectionActions() {
  return (
    <div class="flex shrink-0 items-center gap-4">
      <button
        type="button"
        data-testid="clear-selection"
        onClick={clearSelection}
        class="whitespace-nowrap text-xs font-semibold uppercase text-muted transition-colors hover:text-black"
      >
        Clear Selection
      </button>
      <button
        type="button"
        data-testid="create-lot"
        onClick={createLotFromSelection}
        class="flex items-center gap-2 whitespace-nowrap rounded-full bg-graphite px-3 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-graphite-deep xl:px-4"
      >
        <PlusIcon size={16} />
        Create Lot
      </button>
    </div>
  );
}

// Proposes lots from the photos of lot-number stickers; in the place of the
// selection's buttons, which a first click brings.
function GroupByStickersButton({ disabled }: { disabled: boolean }) {
  return (
    <button
      type="button"
      data-testid="group-by-stickers"
      onClick={groupByStickers}
      disabled={disabled}
      title="Make lots from the photos of lot-number stickers"
      class="flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-full bg-field px-3 py-2 text-xs font-semibold text-ink transition-colors enabled:hover:bg-chip disabled:cursor-not-allowed disabled:opacity-50"
    >
      <StickerScanIcon size={14} class="shrink-0" />
      Group by Lot Stickers
    </button>
  );
}

function PoolEmpty() {
  return (
    <div
      data-testid="pool-empty"
      class="col-span-3 flex flex-col items-center justify-center rounded-2xl border-2 border-dashed border-hairline py-20 text-center text-muted"
    >
      <PictureIcon size={48} strokeWidth={1} class="mb-4" />
      <p class="text-sm font-medium">No images uploaded yet</p>
      <p class="text-xs">Upload images to start cataloging</p>
    </div>
  );
}

type PoolProps = Pick<
  ViewState,
  'pool' | 'poolById' | 'filteredPool' | 'selectedIds' | 'searchText' | 'intakeBusy'
>;

const ARROW_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

function ImagePoolPanelView({ pool, poolById, filteredPool, selectedIds, searchText, intakeBusy }: PoolProps) {
  const grid = useRef<HTMLDivElement>(null);
  const { range, columns, pitch, gap } = useGridWindow(grid, filteredPool.length);
  // The focused tile stays drawn when scrolled away, and the arrow keys may
  // ask for one not drawn yet: it is drawn, then focused.
  const [focusId, setFocusId] = useState<string | null>(null);
  const focusNext = useRef<string | null>(null);
  const focusIndex = focusId === null ? -1 : filteredPool.indexOf(focusId);
  const pieces = gridPieces(range, filteredPool.length, columns, pitch, gap, focusIndex);

  useLayoutEffect(() => {
    const id = focusNext.current;
    const tile = id && grid.current?.querySelector<HTMLElement>(`[data-testid="pool-tile"][data-id="${CSS.escape(id)}"]`);
    if (!tile) return;
    focusNext.current = null;
    tile.focus();
    tile.scrollIntoView({ block: 'nearest' });
  });

  /** Arrow keys move the focus tile by tile, rows and columns as drawn; Delete removes the focused photo. */
  const onKey = (e: KeyboardEvent) => {
    const tile = e.target instanceof HTMLElement ? e.target.closest<HTMLElement>('[data-testid="pool-tile"]') : null;
    const id = tile?.dataset.id;
    if (!id) return;
    if (e.key === 'Delete') {
      e.preventDefault();
      removePoolImages([id]);
      return;
    }
    if (!ARROW_KEYS.has(e.key)) return;
    e.preventDefault();
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns }[e.key] ?? 0;
    const next = filteredPool[filteredPool.indexOf(id) + step];
    if (next === undefined) return;
    focusNext.current = next;
    setFocusId(next);
  };

  return (
    <section class="flex min-h-0 flex-col gap-6 short:gap-3 lg:col-span-5">
      {/* The title row is as tall as "Create Lot", and the hint has a line of
          its own: the buttons come and go without moving anything below. */}
      <div>
        <div class="flex h-9 items-center justify-between gap-4">
          <div class="flex shrink-0 items-center gap-2">
            <h2 class="whitespace-nowrap text-lg font-semibold">Image Pool</h2>
            <CountBadge count={pool.length} testId="pool-count" />
          </div>
          {selectedIds.size > 0 ? (
            <SelectionActions />
          ) : (
            <GroupByStickersButton disabled={pool.length === 0 || intakeBusy} />
          )}
        </div>
        <p data-testid="pool-hint" class="truncate text-sm text-muted">
          {selectedIds.size > 0 ? 'Now click the last photo of this lot' : 'Click first then last image to group a lot'}
        </p>
      </div>

      <PoolSearch text={searchText} />

      <div
        ref={grid}
        data-testid="pool-grid"
        onKeyDown={onKey}
        onFocusIn={(e) => {
          const id = (e.target as HTMLElement).closest<HTMLElement>('[data-testid="pool-tile"]')?.dataset.id;
          if (id) setFocusId(id);
        }}
        onFocusOut={(e) => {
          if (!grid.current?.contains(e.relatedTarget as Node | null)) setFocusId(null);
        }}
        // The margin the scrolling box keeps round its tiles holds their focus ring.
        class="no-scrollbar -m-1 grid max-h-[calc(100vh-272px)] min-h-0 auto-rows-max grid-cols-3 content-start gap-3 overflow-y-auto scroll-p-1 p-1"
      >
        {pool.length === 0 ? (
          <PoolEmpty />
        ) : (
          pieces.map((piece) =>
            piece.kind === 'space' ? (
              <div key={piece.key} aria-hidden="true" class="col-span-3" style={{ height: `${piece.height}px` }} />
            ) : (
              filteredPool.slice(piece.start, piece.end).map((id) => {
                const img = poolById.get(id);
                return img ? (
                  <ImageTile key={id} img={img} isSelected={selectedIds.has(id)} onToggle={clickPoolImage} />
                ) : null;
              })
            ),
          )
        )}
      </div>
    </section>
  );
}

// Redrawn only when the pool, its filter or the selection change, not at
// every keystroke in a lot.
export const ImagePoolPanel = memo(ImagePoolPanelView);
