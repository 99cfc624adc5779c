import { memo } from '../memo';
import { thumbUrl } from '../media';
import type { Photo } from '../types';
import { removePoolImages } from '../actions';
import { PlusIcon, RemoveIcon } from './icons';
import { NOT_A_PICTURE_TIP, NotAPicture } from './NotAPicture';

interface Props {
  img: Photo;
  isSelected: boolean;
  onToggle: (id: string) => void;
}

// Tiles stack their parts in one grid cell and fade with colours rather than
// opacity: nothing in a tile is positioned, clipped or translucent as a
// group, so no tile is a layer of its own. WebKit walks every layer on each
// frame; a layer per tile made every keystroke cost more with each photo in
// the pool.
const cell = '[grid-area:1/1] min-h-0 min-w-0';
const fade = 'transition-colors duration-200';

function ImageTileView({ img, isSelected, onToggle }: Props) {
  return (
    <div data-grid-cell class="group grid aspect-square w-full grid-cols-1 grid-rows-1">
      <button
        type="button"
        data-testid="pool-tile"
        data-id={img.id}
        data-selected={isSelected ? 'true' : 'false'}
        aria-pressed={isSelected}
        aria-label={img.name}
        title={img.isPicture ? undefined : NOT_A_PICTURE_TIP}
        onClick={() => onToggle(img.id)}
        class={`${cell} grid cursor-pointer grid-cols-1 grid-rows-1 rounded-xl bg-field`}
      >
        <TileContent img={img} isSelected={isSelected} />
      </button>
      {/* Out of the Tab order: the Delete key does the same on a focused tile. */}
      <button
        type="button"
        tabIndex={-1}
        data-testid="pool-tile-remove"
        title="Remove from batch"
        aria-label={`Remove ${img.name} from batch`}
        onClick={() => removePoolImages([img.id])}
        class={`${cell} m-1 flex size-6 items-center justify-center self-start justify-self-end rounded-full ${fade} invisible bg-white/90 text-muted shadow-sm hover:bg-red-50 hover:text-red-500 group-hover:visible`}
      >
        <RemoveIcon size={14} />
      </button>
    </div>
  );
}

function TileContent({ img, isSelected }: Pick<Props, 'img' | 'isSelected'>) {
  return (
    <>
      {img.isPicture ? (
        <img
          src={thumbUrl(img.id)}
          alt={img.name}
          loading="lazy"
          decoding="async"
          draggable={false}
          class={`${cell} size-full rounded-xl object-cover`}
        />
      ) : (
        <NotAPicture name={img.name} class={`${cell} rounded-xl`} />
      )}
      <div
        class={`${cell} flex items-center justify-center rounded-xl ${fade} ${
          isSelected ? 'bg-black/20' : 'bg-black/0 group-hover:bg-black/20'
        }`}
      >
        <div
          class={`flex size-6 items-center justify-center rounded-full border-2 ${fade} ${
            isSelected ? 'border-black bg-black' : 'border-white/0 group-hover:border-white'
          }`}
        >
          {isSelected && <PlusIcon size={14} class="text-white" />}
        </div>
      </div>
      <div
        class={`${cell} self-end truncate rounded-b-xl p-1.5 text-left text-[10px] ${fade} bg-black/0 text-white/0 group-hover:bg-black/60 group-hover:text-white ${
          img.isPicture ? '' : 'hidden'
        }`}
      >
        {img.name}
      </div>
      {/* The frame sits on top, inset, so the scrolling grid never clips it. */}
      <div
        class={`${cell} pointer-events-none rounded-xl ring-inset transition-shadow ${
          isSelected
            ? 'ring-2 ring-black'
            : 'ring-1 ring-hairline group-hover:ring-2'
        }`}
      />
    </>
  );
}

export const ImageTile = memo(ImageTileView);
