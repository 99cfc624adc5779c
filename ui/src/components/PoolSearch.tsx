import { setSearchText } from '../actions';
import { useHostText } from '../useHostText';
import { SearchIcon } from './icons';

export function PoolSearch({ text }: { text: string }) {
  const field = useHostText(text, { onText: setSearchText });
  return (
    <div class="relative">
      <SearchIcon
        size={16}
        class="pointer-events-none absolute left-4 top-1/2 -translate-y-1/2 text-muted"
      />
      <input
        ref={field.ref}
        type="text"
        data-testid="search"
        placeholder="Search filename..."
        autocomplete="off"
        spellcheck={false}
        onFocus={field.onFocus}
        onInput={field.onInput}
        onBlur={field.onBlur}
        class="w-full rounded-2xl border-none bg-field py-3 pl-12 pr-4 text-sm placeholder:text-muted"
      />
    </div>
  );
}
