import {
  clearSelection,
  clickPoolImage,
  createLotFromSelection,
  groupByStickers,
  removePoolImages,
} from '../actions';
import { useMemo, useRef } from 'preact/hooks';
import { memo } from '../memo';
import { useMountLimit } from '../mountLimit';
import { NearContext, NearWatcher } from '../nearViewport';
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

// Shells for more than a screen of tiles mount with the first frame, and a
// long pool's other tiles a few frames later. Of a bulk mount, a screen's
// worth (the most a window shows, 1024 px wide) are drawn at once, the rest
// once the first frame has told which are near.
const FIRST_TILES = 48;
const TILES_PER_FRAME = 150;

/** Arrow keys move the focus tile by tile, rows and columns as drawn; Delete removes the focused photo. */
function onPoolKey(e: KeyboardEvent) {
  const tile = e.target instanceof HTMLElement ? e.target.closest<HTMLElement>('[data-testid="pool-tile"]') : null;
  const grid = e.currentTarget as HTMLElement;
  if (!tile) return;
  if (e.key === 'Delete') {
    e.preventDefault();
    if (tile.dataset.id) removePoolImages([tile.dataset.id]);
    return;
  }
  const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length || 1;
  const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns }[e.key];
  if (step === undefined) return;
  e.preventDefault();
  const tiles = [...grid.querySelectorAll<HTMLElement>('[data-testid="pool-tile"]')];
  const next = tiles[tiles.indexOf(tile) + step];
  next?.focus();
  next?.scrollIntoView({ block: 'nearest' });
}
const EAGER_TILES = 24;

type PoolProps = Pick<
  ViewState,
  'pool' | 'poolById' | 'filteredPool' | 'selectedIds' | 'searchText' | 'intakeBusy'
>;

function ImagePoolPanelView({ pool, poolById, filteredPool, selectedIds, searchText, intakeBusy }: PoolProps) {
  const grid = useRef<HTMLDivElement>(null);
  // Tiles a screen above or below the visible part are drawn ahead, and put
  // away three screens off.
  const near = useMemo(() => new NearWatcher(grid, '100% 0px', '300% 0px', EAGER_TILES), []);
  const mounted = useMountLimit(filteredPool.length, FIRST_TILES, TILES_PER_FRAME, near);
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
        onKeyDown={onPoolKey}
        // The margin the scrolling box keeps round its tiles holds their focus ring.
        class="no-scrollbar -m-1 grid max-h-[calc(100vh-272px)] min-h-0 auto-rows-max grid-cols-3 content-start gap-3 overflow-y-auto scroll-p-1 p-1"
      >
        <NearContext.Provider value={near}>
          {pool.length === 0 ? (
            <PoolEmpty />
          ) : (
            filteredPool.slice(0, mounted).map((id) => {
              const img = poolById.get(id);
              return img ? (
                <ImageTile key={id} img={img} isSelected={selectedIds.has(id)} onToggle={clickPoolImage} />
              ) : null;
            })
          )}
        </NearContext.Provider>
      </div>
    </section>
  );
}

// Redrawn only when the pool, its filter or the selection change, not at
// every keystroke in a lot.
export const ImagePoolPanel = memo(ImagePoolPanelView);
