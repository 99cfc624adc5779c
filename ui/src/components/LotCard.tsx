import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { openDetectionSettings } from '../actions';
import { estimateFromText } from '../fieldReadings';
import { constants } from '../protocol';
import { memo } from '../memo';
import { thumbUrl } from '../media';
import { useDrawnWhenNear } from '../nearViewport';
import { NotAPicture } from './NotAPicture';
import type { Lot, LotChanges, LotProblem, Photo } from '../types';
import { useLiveLot } from '../store';
import { useHostText } from '../useHostText';
import {
  PictureIcon,
  PlusIcon,
  RemoveIcon,
  SparklesIcon,
  SpinnerIcon,
  TrashIcon,
  WarningIcon,
} from './icons';

/** What the card's controls call; the list hands in the same functions every time. */
export interface LotCardOps {
  onUpdate: (id: string, changes: LotChanges) => void;
  onDelete: (id: string) => void;
  onRunAI: (id: string) => void;
  onRemoveImage: (lotId: string, imageId: string) => void;
  onAddSelectedPoolImages: (lotId: string) => void;
  /** The host opens its own file chooser and appends the picked photos. */
  onUploadToLot: (lotId: string) => void;
}

interface Props extends LotCardOps {
  lot: Lot;
  selectedInPoolSize: number;
  /** The lot has left the batch; the card stays only for its exit. */
  leaving: boolean;
}

const label = 'text-[10px] font-bold uppercase tracking-[0.1em] text-label';
// Every typed field is its own layout root: a keystroke re-lays out the field
// alone instead of the card and the whole lot list around it, which made each
// keystroke repaint most of the window. Size containment needs the height set.
const ownLayout = '[contain:size_layout]';
const bare = `${ownLayout} border-none bg-transparent p-0 placeholder:text-muted/60`;
// Shown while the pointer is over the card (or its photo), and to the keyboard.
const onHoverOnly = 'opacity-0 transition-opacity focus-visible:opacity-100 no-hover:opacity-100';

function Labelled({ text, children }: { text: string; children: ComponentChildren }) {
  return (
    <label class="flex min-w-0 flex-col gap-1">
      <span class={label}>{text}</span>
      {children}
    </label>
  );
}

// ---- photo column ----------------------------------------------------------

function LotPhoto(props: {
  lotId: string;
  photo: Photo;
  position: number;
  onRemove: LotCardOps['onRemoveImage'];
}) {
  const { lotId, photo, position, onRemove } = props;
  return (
    <div
      data-testid="lot-photo"
      data-id={photo.id}
      class="group/photo relative aspect-square overflow-hidden rounded-lg border border-hairline bg-white"
    >
      {photo.isPicture ? (
        <img
          src={thumbUrl(photo.id)}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          class="absolute inset-0 size-full object-cover"
        />
      ) : (
        <NotAPicture name={photo.name} small />
      )}
      <span class="absolute left-1 top-1 rounded-sm bg-black/80 px-1 text-[8px] font-bold leading-[1.6] text-white">
        {position}
      </span>
      <button
        type="button"
        data-testid="lot-photo-remove"
        title="Remove photo back to pool"
        aria-label="Remove photo back to pool"
        onClick={() => onRemove(lotId, photo.id)}
        class={`absolute right-1 top-1 flex size-5 items-center justify-center rounded-full bg-red-500 text-white shadow-sm hover:bg-red-600 group-hover/photo:opacity-100 ${onHoverOnly}`}
      >
        <RemoveIcon size={12} strokeWidth={3} />
      </button>
    </div>
  );
}

function NoPhotos() {
  return (
    <div
      data-testid="lot-empty-photos"
      class="col-span-2 flex flex-col items-center justify-center gap-1 rounded-lg border border-dashed border-gray-300 px-2 py-6 text-center"
    >
      <PictureIcon size={18} class="text-muted" />
      <span class="text-[10px] text-label">No images inside lot</span>
    </div>
  );
}

const addButton =
  'flex w-full items-center justify-center gap-1.5 whitespace-nowrap rounded-xl border px-1.5 py-2 text-[9px] font-bold uppercase tracking-wider transition-colors xl:px-2';

function PhotoColumn(props: { lot: Lot; selectedInPoolSize: number } & LotCardOps) {
  const { lot, selectedInPoolSize: n } = props;
  const count = lot.images.length;
  return (
    // Narrower below 1280 px, so the title field shows a whole title. The card
    // does not clip (see LotCardView): the column rounds its own corners.
    <div class="flex w-full shrink-0 flex-col gap-2 rounded-t-[23px] bg-field p-3 sm:w-42 sm:rounded-l-[23px] sm:rounded-tr-none xl:w-48 xl:p-4">
      <div class="no-scrollbar grid max-h-40 shrink-0 auto-rows-max grid-cols-2 content-start gap-2 overflow-y-auto">
        {count === 0 ? (
          <NoPhotos />
        ) : (
          lot.images.map((photo, i) => (
            <LotPhoto
              key={photo.id}
              lotId={lot.id}
              photo={photo}
              position={i + 1}
              onRemove={props.onRemoveImage}
            />
          ))
        )}
      </div>

      {/* The add buttons and the count sit at the column's foot. */}
      <div class="mt-auto flex flex-col gap-1.5">
        <button
          type="button"
          data-testid="lot-upload-photo"
          onClick={() => props.onUploadToLot(lot.id)}
          class={`${addButton} border-hairline bg-white text-ink hover:bg-gray-50`}
        >
          <PlusIcon size={10} strokeWidth={3} />
          Upload Photo
        </button>
        {n > 0 && (
          <button
            type="button"
            data-testid="lot-pull-from-pool"
            title={`Add ${n} selected ${n === 1 ? 'photo' : 'photos'} from the pool to this lot`}
            onClick={() => props.onAddSelectedPoolImages(lot.id)}
            class={`${addButton} border-black bg-black text-white hover:border-neutral-800 hover:bg-neutral-800`}
          >
            <PlusIcon size={10} strokeWidth={3} />
            Pull from Pool ({n})
          </button>
        )}
      </div>

      <p
        data-testid="lot-photo-count"
        class="text-center text-[10px] font-bold uppercase tracking-widest text-label"
      >
        {count === 1 ? `${count} Image` : `${count} Images`}
      </p>
    </div>
  );
}

// ---- field column ----------------------------------------------------------

function TextField(props: {
  value: string;
  onText: (text: string) => void;
  testId: string;
  id?: string;
  class: string;
  placeholder?: string;
  maxLength?: number;
  /** Prose is checked; codes and numbers are not. */
  spellcheck?: boolean;
}) {
  const f = useHostText(props.value, { onText: props.onText });
  return (
    <input
      ref={f.ref}
      type="text"
      id={props.id}
      data-testid={props.testId}
      placeholder={props.placeholder}
      maxLength={props.maxLength}
      autocomplete="off"
      spellcheck={props.spellcheck ?? false}
      onFocus={f.onFocus}
      onInput={f.onInput}
      onBlur={f.onBlur}
      class={props.class}
    />
  );
}

function EstimateField(props: {
  value: number | null;
  onText: (text: string) => void;
  testId: string;
}) {
  const stored = props.value === null ? '' : String(props.value);
  const f = useHostText(stored, {
    onText: props.onText,
  });
  // Leaving the field, text that did not count ("e", "-") gives way to the
  // stored value; "12.50" for 12.5 may stay.
  const onBlur = () => {
    f.onBlur();
    const el = f.ref.current;
    if (el && (el.validity.badInput || estimateFromText(el.value) !== props.value)) el.value = stored;
  };
  return (
    <input
      ref={f.ref}
      type="number"
      min={0}
      inputMode="decimal"
      placeholder="—"
      data-testid={props.testId}
      onFocus={f.onFocus}
      onInput={f.onInput}
      onBlur={onBlur}
      class={`${bare} h-7 w-16 text-lg font-bold`}
    />
  );
}

function DescriptionField(props: { value: string; onText: (text: string) => void; hidden: boolean }) {
  const f = useHostText<HTMLTextAreaElement>(props.value, { onText: props.onText });
  // Six lines; four in a short window, where the whole card must fit the list.
  return (
    <textarea
      ref={f.ref}
      rows={6}
      data-testid="lot-description"
      placeholder="Enter detailed description..."
      onFocus={f.onFocus}
      onInput={f.onInput}
      onBlur={f.onBlur}
      class={`${ownLayout} h-[141px] min-h-[100px] w-full resize-y rounded-xl border-none bg-field p-3 text-xs leading-relaxed text-[#424245] transition-colors placeholder:text-muted focus:bg-white short:h-[102px] ${
        props.hidden ? 'invisible' : ''
      }`}
    />
  );
}

function Placeholder({ class: cls }: { class: string }) {
  return <div aria-hidden="true" class={`animate-pulse bg-gray-200 ${cls}`} />;
}

function DetectingOverlay() {
  return (
    <div
      data-testid="lot-detecting"
      class="pointer-events-none absolute inset-0 z-10 flex items-center justify-center gap-3 rounded-b-[23px] bg-white/40 backdrop-blur-[1px] sm:rounded-l-none sm:rounded-r-[23px]"
    >
      <SpinnerIcon size={24} class="animate-turn-slow text-black" />
      <span class="animate-pulse text-xs font-semibold uppercase tracking-widest text-black">
        Detecting...
      </span>
    </div>
  );
}

/** What would go out wrong in an export, in the tooltip; always shown, on
 * the title's label line so it takes no room of its own. */
function ProblemMarker({ problems }: { problems: LotProblem[] }) {
  const reasons = problems.map((p) => p.reason).join('\n');
  return (
    <span
      role="img"
      tabIndex={0}
      data-testid="lot-problems"
      data-kinds={problems.map((p) => p.kind).join(' ')}
      title={reasons}
      aria-label={`Check before export: ${problems.map((p) => p.reason).join('; ')}`}
      class="flex h-4 shrink-0 cursor-help items-center gap-1 rounded-full border border-red-200 bg-red-50 px-1.5 text-[10px] font-bold leading-none text-red-600"
    >
      <WarningIcon size={10} strokeWidth={2.5} />
      {problems.length}
    </span>
  );
}

// At the column's top right corner, out of the fields' flow: the sparkle
// coming and going moves nothing.
function CardActions(props: { lot: Lot } & LotCardOps) {
  const { lot } = props;
  return (
    <div
      class={`absolute right-2 top-2 z-20 flex flex-col gap-1 group-hover/card:opacity-100 focus-within:opacity-100 xl:right-3 xl:top-3 ${onHoverOnly}`}
    >
      {lot.needsDetection && (
        <button
          type="button"
          data-testid="lot-run-detection"
          title="Run image detection for this lot"
          aria-label="Run image detection for this lot"
          onClick={() => props.onRunAI(lot.id)}
          class="rounded-full p-1 text-muted transition-colors hover:bg-field hover:text-black"
        >
          <SparklesIcon size={18} />
        </button>
      )}
      <button
        type="button"
        data-testid="lot-delete"
        title="Delete lot"
        aria-label="Delete lot"
        onClick={() => props.onDelete(lot.id)}
        class="rounded-full p-1 text-muted transition-colors hover:bg-red-50 hover:text-red-500"
      >
        <TrashIcon size={18} />
      </button>
    </div>
  );
}

/**
 * A failed detection, on the title's label line so the card keeps its
 * height: the reason (whole in the tooltip) and a way to run it again.
 */
const failureButton =
  'shrink-0 rounded-full bg-red-600 px-2 text-[10px] font-bold uppercase leading-[13px] tracking-wider text-white transition-colors hover:bg-red-700 focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-red-700';

function DetectionFailed({
  error,
  notSetUp,
  onRetry,
}: {
  error: string;
  notSetUp: boolean;
  onRetry: () => void;
}) {
  // Nothing to retry until detection is set up: the card offers the settings.
  const text = notSetUp ? error : error ? `Detection failed: ${error}` : 'Detection failed';
  return (
    <div
      data-testid="lot-detection-failed"
      title={text}
      class="flex min-w-0 items-center gap-1.5 rounded-full bg-red-50 py-px pl-2 pr-px text-[10px] font-semibold leading-[13px] text-red-700"
    >
      <WarningIcon size={11} strokeWidth={2.5} class="shrink-0" aria-hidden="true" />
      <span data-testid="lot-detection-error" class="min-w-0 truncate">
        {text}
      </span>
      {notSetUp ? (
        <button
          type="button"
          data-testid="lot-detection-setup"
          title="Open the image detection settings"
          onClick={openDetectionSettings}
          class={`${failureButton} whitespace-nowrap`}
        >
          Set Up Image Detection
        </button>
      ) : (
        <button
          type="button"
          data-testid="lot-detection-retry"
          title="Run image detection for this lot again"
          onClick={onRetry}
          class={failureButton}
        >
          Retry
        </button>
      )}
    </div>
  );
}

/** The failure the card shows: none while the lot is being detected again. */
function shownFailure(lot: Lot): string | null {
  return lot.status === 'generating' ? null : lot.detectionError;
}

function FieldColumn(props: { lot: Lot } & LotCardOps) {
  const { lot, onUpdate } = props;
  const id = lot.id;
  // While generating, the title and description give way to pulsing bars laid
  // over them: the fields keep their place, so the card keeps its height.
  const generating = lot.status === 'generating';
  const failure = shownFailure(lot);
  const titleId = `lot-title-${id}`;
  return (
    <div class="relative flex min-w-0 flex-1 flex-col gap-3 p-4 xl:gap-4 xl:p-6">
      <CardActions {...props} />
      {/* One aligned row where the five fit; else two rows whose columns
          keep the labels of both rows aligned. Clear of the actions. */}
      <div class="@container pr-6 xl:pr-5">
        <div
          data-testid="lot-fields"
          class="grid grid-cols-[80px_minmax(0,112px)_auto] items-start gap-x-3 gap-y-2 @min-[428px]:grid-cols-[80px_minmax(0,112px)_auto_64px_auto]"
        >
          <Labelled text="Lot Number">
            <TextField
              testId="lot-number"
              value={lot.lotNumber}
              onText={(lotNumber) => onUpdate(id, { lotNumber })}
              class={`${bare} h-8 w-full text-2xl font-bold`}
            />
          </Labelled>
          <Labelled text="Seller Code">
            <TextField
              testId="lot-seller-code"
              value={lot.sellerCode}
              onText={(sellerCode) => onUpdate(id, { sellerCode })}
              class={`${bare} h-7 w-full text-lg font-bold text-muted`}
            />
          </Labelled>
          <div class="flex flex-col gap-1">
            <span class={label}>Shipping</span>
            {/* Same height as the estimate fields, so the pill sits on their line. */}
            <div class="flex h-7 items-center">
              <button
                type="button"
                data-testid="lot-shipping"
                aria-pressed={lot.shippingAvailable}
                aria-label="Shipping"
                onClick={() => onUpdate(id, { shippingAvailable: !lot.shippingAvailable })}
                class={`rounded-full px-2.5 py-0.5 text-[10px] font-bold uppercase transition-colors ${
                  lot.shippingAvailable ? 'bg-green-100 text-green-700' : 'bg-gray-100 text-gray-600'
                }`}
              >
                {lot.shippingAvailable ? 'Yes' : 'No'}
              </button>
            </div>
          </div>
          <Labelled text="Est. Min $">
            <EstimateField
              testId="lot-est-min"
              value={lot.presaleEstimateMin}
              onText={(presaleEstimateMin) => onUpdate(id, { presaleEstimateMin })}
            />
          </Labelled>
          <Labelled text="Est. Max $">
            <EstimateField
              testId="lot-est-max"
              value={lot.presaleEstimateMax}
              onText={(presaleEstimateMax) => onUpdate(id, { presaleEstimateMax })}
            />
          </Labelled>
        </div>
      </div>

      <div class="flex flex-col gap-2 xl:gap-3">
        <div class="flex min-w-0 flex-col gap-1">
          {/* The label line holds the card's marks, so they take no room of their own. */}
          <div class="flex h-4 min-w-0 items-center justify-between gap-3">
            <label for={titleId} class={`${label} shrink-0`}>
              Title
            </label>
            <div class="flex min-w-0 items-center gap-1.5">
              {failure !== null && <DetectionFailed
                  error={failure}
                  notSetUp={lot.needsDetectionSetup}
                  onRetry={() => props.onRunAI(id)}
                />}
              {lot.problems.length > 0 && <ProblemMarker problems={lot.problems} />}
            </div>
          </div>
          <div class="relative">
            <TextField
              id={titleId}
              testId="lot-title"
              value={lot.title}
              maxLength={constants.titleMaxUtf16Units}
              spellcheck
              placeholder="Enter title (max 50 chars)..."
              onText={(title) => onUpdate(id, { title })}
              class={`${ownLayout} h-9 w-full rounded-lg border-none bg-field px-3 py-2 text-sm font-medium transition-colors placeholder:text-muted focus:bg-white ${
                generating ? 'invisible' : ''
              }`}
            />
            {generating && <Placeholder class="absolute inset-y-0 left-0 w-3/4 rounded-lg" />}
          </div>
        </div>
        <Labelled text="Description">
          <div class="relative">
            <DescriptionField
              value={lot.description}
              hidden={generating}
              onText={(description) => onUpdate(id, { description })}
            />
            {generating && (
              <div class="absolute inset-x-0 top-0 flex flex-col gap-2">
                <Placeholder class="h-4 w-full rounded-md" />
                <Placeholder class="h-4 w-full rounded-md" />
                <Placeholder class="h-4 w-2/3 rounded-md" />
              </div>
            )}
          </div>
        </Labelled>
      </div>

      {generating && <DetectingOverlay />}
    </div>
  );
}

// ---- card ------------------------------------------------------------------

// The height of a side-by-side card in the default window, held by a card
// not drawn yet.
const SHELL_HEIGHT_PX = 356;

function LotCardView(listProps: Props) {
  const lot = useLiveLot(listProps.lot);
  const props = { ...listProps, lot };
  const { leaving } = props;
  const failed = shownFailure(lot) !== null;
  const ref = useRef<HTMLElement>(null);
  // Put away, the card keeps its height: nothing above the view moves.
  const shellHeight = useRef(SHELL_HEIGHT_PX);
  const drawn = useDrawnWhenNear(ref, {
    keep: () => !!ref.current?.contains(document.activeElement),
    onPutAway: () => {
      if (ref.current) shellHeight.current = ref.current.getBoundingClientRect().height;
    },
  });
  return (
    <article
      ref={ref}
      // A leaving card is no longer a lot of the batch: it goes unnoticed by
      // queries for cards and cannot be used while it fades.
      data-testid={leaving ? 'lot-card-leaving' : 'lot-card'}
      data-id={lot.id}
      data-status={lot.status}
      data-detection-failed={failed ? 'true' : undefined}
      inert={leaving}
      // Reachable with Tab; Delete on the card itself does what its trash button does.
      tabIndex={0}
      aria-label={`Lot ${lot.lotNumber}: ${lot.title}`}
      onKeyDown={(e) => {
        if (e.key === 'Delete' && e.target === e.currentTarget) {
          e.preventDefault();
          props.onDelete(lot.id);
        }
      }}
      style={{ height: drawn ? '' : `${shellHeight.current}px` }}
      // Nothing clips the card: its columns round their own corners. A clip
      // made the card a layer of its own (composited under the detecting
      // overlay's blur) whose size could lag behind the card's: once, a card
      // that grew as detection filled it was drawn cut short at its detecting
      // height. WebKit also walks every layer on each frame.
      // A failed detection outlines the card in red (a ring: no change of size).
      class={`group/card flex shrink-0 flex-col rounded-3xl border bg-white shadow-sm transition-shadow duration-300 hover:shadow-md motion-safe:animate-card-in sm:flex-row ${
        failed ? 'border-red-300 ring-1 ring-red-300' : 'border-hairline'
      }`}
    >
      {drawn && (
        <>
          <PhotoColumn {...props} />
          <FieldColumn {...props} />
        </>
      )}
    </article>
  );
}

export const LotCard = memo(LotCardView);
