import { BrokenPictureIcon } from './icons';

export const NOT_A_PICTURE_TIP = 'This file could not be read as a picture';

/** What a tile or a lot photo shows for a file that did not decode: a damaged picture and its name. */
export function NotAPicture({
  name,
  small = false,
  class: place = 'absolute inset-0',
}: {
  name: string;
  small?: boolean;
  /** Where it sits in its box; it covers the box by default. */
  class?: string;
}) {
  return (
    <div
      data-testid="not-a-picture"
      title={NOT_A_PICTURE_TIP}
      class={`${place} flex flex-col items-center justify-center bg-field text-center text-muted ${
        small ? 'gap-0.5 p-1' : 'gap-2 p-3'
      }`}
    >
      <BrokenPictureIcon size={small ? 18 : 32} strokeWidth={1.5} class="shrink-0" />
      <span class={`block max-w-full truncate font-medium ${small ? 'text-[8px]' : 'text-[11px]'}`}>{name}</span>
    </div>
  );
}
