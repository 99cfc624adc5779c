import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  cancelStickerScan,
  createStickerLots,
  setLeaveStickersInPool,
  startStickerScan,
} from '../actions';
import { thumbUrl } from '../media';
import type { Photo, StickerLot, StickerReview, StickerScan } from '../types';
import { NotAPicture } from './NotAPicture';
import { StickerScanIcon, WarningIcon } from './icons';
import { WindowCheckbox } from './WindowCheckbox';

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

const lightButton =
  'whitespace-nowrap rounded-full bg-field px-4 py-2 text-sm font-medium transition-colors hover:bg-chip';
const darkButton =
  'whitespace-nowrap rounded-full bg-black px-4 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-black/90';

/** The modal frame: focus goes to the window's main button when it opens and when its step changes. */
function Frame({ title, step, children }: { title: string; step: string; children: ComponentChildren }) {
  const panel = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    panel.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus();
  }, [step]);
  return (
    <div class="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/40 p-4 backdrop-blur-[8px]">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="sticker-scan-title"
        data-testid="sticker-scan"
        data-step={step}
        class="flex max-h-full w-full max-w-[640px] animate-window-in flex-col gap-5 rounded-3xl border border-hairline bg-white p-7 shadow-2xl"
      >
        <div class="flex items-center gap-3">
          <div class="rounded-2xl bg-black p-2.5 text-white">
            <StickerScanIcon size={22} />
          </div>
          <h2 id="sticker-scan-title" class="text-lg font-semibold tracking-tight">
            {title}
          </h2>
        </div>
        {children}
      </div>
    </div>
  );
}

function Buttons({ children }: { children: ComponentChildren }) {
  return <div class="flex shrink-0 justify-end gap-3">{children}</div>;
}

function CancelButton({ label = 'Cancel', autofocus = false }: { label?: string; autofocus?: boolean }) {
  return (
    <button
      type="button"
      data-testid="sticker-cancel"
      data-autofocus={autofocus || undefined}
      onClick={cancelStickerScan}
      class={lightButton}
    >
      {label}
    </button>
  );
}

function Choosing({ photos }: { photos: number }) {
  const [printed, setPrinted] = useState(false);
  return (
    <Frame title="Group by Lot Stickers" step="choosing">
      <p class="text-sm text-body">
        {`Gavelry reads the lot-number stickers among the ${plural(photos, 'photo', 'photos')} of the pool, in pool order; each sticker photo ends a lot. Nothing changes until you create the lots.`}
      </p>
      <WindowCheckbox testId="sticker-read-printed" checked={printed} onChange={setPrinted}>
        Also read printed numbers (uses the detection service)
      </WindowCheckbox>
      <Buttons>
        <CancelButton />
        <button
          type="button"
          data-testid="sticker-start"
          data-autofocus
          onClick={() => startStickerScan(printed)}
          class={darkButton}
        >
          Read Stickers
        </button>
      </Buttons>
    </Frame>
  );
}

function Progress({ scan }: { scan: StickerScan }) {
  const asking = scan.phase === 'askingService';
  const percent = scan.total > 0 ? Math.round((100 * scan.done) / scan.total) : 0;
  const text = `${asking ? 'Reading printed numbers...' : 'Reading stickers...'} ${scan.done} of ${scan.total}`;
  return (
    <Frame title="Group by Lot Stickers" step="progress">
      <div>
        <div class="h-3 w-full rounded-full border border-hairline/60 bg-field p-0.5">
          <div
            class="h-full rounded-full bg-black transition-[width] duration-200 ease-out"
            style={{ width: `${percent}%` }}
          />
        </div>
        <p data-testid="sticker-progress" class="mt-2 text-xs font-semibold tabular-nums text-muted">
          {text}
        </p>
      </div>
      <Buttons>
        <CancelButton autofocus />
      </Buttons>
    </Frame>
  );
}

function Thumb({ photo, label }: { photo: Photo | undefined; label: string }) {
  return (
    <div class="relative size-12 shrink-0 overflow-hidden rounded-lg border border-hairline bg-field">
      {photo && !photo.isPicture ? (
        <NotAPicture name={photo.name} small />
      ) : (
        <img src={thumbUrl(photo?.id ?? '')} alt={label} class="size-full object-cover" />
      )}
    </div>
  );
}

function Row({ lot, poolById }: { lot: StickerLot; poolById: ReadonlyMap<string, Photo> }) {
  const troubled = lot.problems.length > 0;
  return (
    <li
      data-testid="sticker-lot"
      class={`flex items-center gap-3 rounded-2xl border p-3 ${troubled ? 'border-red-200 bg-red-50/60' : 'border-hairline'}`}
    >
      <Thumb photo={poolById.get(lot.firstPhotoId)} label="First photo" />
      <Thumb photo={poolById.get(lot.stickerPhotoId)} label="Sticker" />
      <div class="min-w-0 flex-1">
        <div class="flex items-baseline justify-between gap-3">
          <span data-testid="sticker-lot-number" class="truncate text-sm font-semibold">
            {lot.lotNumber === null ? 'No number' : `Lot ${lot.lotNumber}`}
          </span>
          <span data-testid="sticker-lot-photos" class="shrink-0 text-xs tabular-nums text-muted">
            {plural(lot.photoCount, 'photo', 'photos')}
          </span>
        </div>
        {lot.problems.map((problem) => (
          <p data-testid="sticker-lot-problem" class="mt-1 flex items-start gap-1.5 text-xs text-red-700">
            <WarningIcon size={12} class="mt-0.5 shrink-0" />
            <span>{problem}</span>
          </p>
        ))}
      </div>
    </li>
  );
}

function Notes({ review }: { review: StickerReview }) {
  const notes: string[] = [];
  if (review.lots.length > 0 && review.trailingPhotos > 0) {
    notes.push(
      review.trailingPhotos === 1
        ? '1 photo after the last sticker stays in the pool.'
        : `${review.trailingPhotos} photos after the last sticker stay in the pool.`,
    );
  }
  if (review.unreadablePhotos > 0) {
    notes.push(`${plural(review.unreadablePhotos, 'photo', 'photos')} could not be read.`);
  }
  if (review.serviceProblem) notes.push(`Printed numbers were not read: ${review.serviceProblem}`);
  if (notes.length === 0) return null;
  return (
    <div data-testid="sticker-notes" class="flex shrink-0 flex-col gap-1 text-xs text-muted">
      {notes.map((note) => (
        <p>{note}</p>
      ))}
    </div>
  );
}

function Review({
  review,
  leaveStickers,
  poolById,
}: {
  review: StickerReview;
  leaveStickers: boolean;
  poolById: ReadonlyMap<string, Photo>;
}) {
  const count = review.lots.length;
  if (count === 0) {
    return (
      <Frame title="Lots Found by Sticker" step="none-found">
        <p data-testid="sticker-none-found" class="text-sm text-body">
          {`No lot stickers were found in the ${plural(review.photosScanned, 'photo', 'photos')}.`}
        </p>
        <Notes review={review} />
        <Buttons>
          <CancelButton label="Close" autofocus />
        </Buttons>
      </Frame>
    );
  }
  const troubled = review.lots.filter((lot) => lot.problems.length > 0).length;
  return (
    <Frame title="Lots Found by Sticker" step="review">
      <p class="text-sm text-body">
        {`${plural(count, 'lot', 'lots')} from the ${plural(review.photosScanned, 'photo', 'photos')} of the pool`}
        {troubled > 0 && (
          <span class="text-red-700">{`, ${troubled} to check`}</span>
        )}
      </p>
      <ul data-testid="sticker-lots" class="no-scrollbar flex min-h-0 flex-col gap-2 overflow-y-auto">
        {review.lots.map((lot) => (
          <Row key={lot.stickerPhotoId} lot={lot} poolById={poolById} />
        ))}
      </ul>
      <Notes review={review} />
      <WindowCheckbox testId="sticker-leave-in-pool" checked={leaveStickers} onChange={setLeaveStickersInPool} class="shrink-0">
        Leave sticker photos in the pool
      </WindowCheckbox>
      <Buttons>
        <CancelButton />
        <button
          type="button"
          data-testid="sticker-create"
          data-autofocus
          onClick={createStickerLots}
          class={darkButton}
        >
          {count === 1 ? 'Create 1 Lot' : `Create ${count} Lots`}
        </button>
      </Buttons>
    </Frame>
  );
}

/**
 * "Group by Lot Stickers": the scan's choice, its progress and the review of
 * the lots it found, over the whole screen while the core's scan status has
 * a phase. Cancel at any step changes nothing.
 */
export function StickerScanWindow({
  scan,
  poolById,
}: {
  scan: StickerScan;
  poolById: ReadonlyMap<string, Photo>;
}) {
  if (scan.phase === 'choosing') return <Choosing photos={poolById.size} />;
  if (scan.phase === 'review' && scan.review) {
    return <Review review={scan.review} leaveStickers={scan.leaveStickersInPool} poolById={poolById} />;
  }
  return <Progress scan={scan} />;
}
