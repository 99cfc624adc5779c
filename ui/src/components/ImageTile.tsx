import { useRef } from 'preact/hooks';
import { memo } from '../memo';
import { thumbUrl } from '../media';
import { useDrawnWhenNear } from '../nearViewport';
import type { Photo } from '../types';
import { PlusIcon } from './icons';
import { NOT_A_PICTURE_TIP, NotAPicture } from './NotAPicture';

interface Props {
  img: Photo;
  isSelected: boolean;
  onToggle: (id: string) => void;
}

function ImageTileView({ img, isSelected, onToggle }: Props) {
  const ref = useRef<HTMLButtonElement>(null);
  // Not drawn yet, the tile is its grey square; it can still be picked.
  const drawn = useDrawnWhenNear(ref);
  return (
    <button
      ref={ref}
      type="button"
      data-testid="pool-tile"
      data-id={img.id}
      data-selected={isSelected ? 'true' : 'false'}
      aria-pressed={isSelected}
      aria-label={img.name}
      title={img.isPicture ? undefined : NOT_A_PICTURE_TIP}
      onClick={() => onToggle(img.id)}
      class="group relative block aspect-square w-full cursor-pointer overflow-hidden rounded-xl bg-field outline-none [content-visibility:auto]"
    >
      {drawn && <TileContent img={img} isSelected={isSelected} />}
    </button>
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
          class="absolute inset-0 size-full object-cover"
        />
      ) : (
        <NotAPicture name={img.name} />
      )}
      <div
        class={`absolute inset-0 flex items-center justify-center bg-black/20 transition-opacity duration-200 ${
          isSelected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100'
        }`}
      >
        <div
          class={`flex size-6 items-center justify-center rounded-full border-2 ${
            isSelected ? 'border-black bg-black' : 'border-white'
          }`}
        >
          {isSelected && <PlusIcon size={14} class="text-white" />}
        </div>
      </div>
      <div
        class={`absolute inset-x-0 bottom-0 truncate bg-black/60 p-1.5 text-left text-[10px] text-white opacity-0 transition-opacity duration-200 group-hover:opacity-100 ${
          img.isPicture ? '' : 'hidden'
        }`}
      >
        {img.name}
      </div>
      {/* The frame sits on top, inset, so the scrolling grid never clips it. */}
      <div
        class={`pointer-events-none absolute inset-0 rounded-xl ring-inset transition-shadow ${
          isSelected
            ? 'ring-2 ring-black'
            : 'ring-1 ring-hairline group-hover:ring-2 group-focus-visible:ring-2 group-focus-visible:ring-black/40'
        }`}
      />
    </>
  );
}

export const ImageTile = memo(ImageTileView);
