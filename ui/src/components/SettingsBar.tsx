import type { TargetedEvent } from 'preact';
import { setNamingPattern, setSellerCode, setStartingLot } from '../actions';
import { startingLotFromText, startingLotShown } from '../fieldReadings';
import type { NamingPattern, Settings } from '../types';
import { useHostText } from '../useHostText';
import { ChevronDownIcon } from './icons';

const namingOptions: { pattern: NamingPattern; label: string }[] = [
  { pattern: '{lot}-{index}', label: '1-1, 1-2...' },
  { pattern: '{lot}_{index}', label: '1_1, 1_2...' },
  { pattern: '{lot} ({index})', label: '1 (1), 1 (2)...' },
  { pattern: '{lot}{index}', label: '11, 12... (No separator)' },
];

const label = 'text-[10px] font-bold uppercase tracking-widest text-label';
const field = 'rounded-full border-none bg-field px-3 py-1.5 text-xs font-bold';
// A label and its field: side by side in one row where the bar has room for
// all three; where it has not, the pair's two parts join the bar's grid, each
// label over its field, the three pairs still in one row.
const pair = 'contents @min-[640px]:flex @min-[640px]:items-center @min-[640px]:gap-3';

const normaliseStartLot = (text: string) => String(startingLotFromText(text));

function StartLotField({ value }: { value: number }) {
  const f = useHostText(String(value), { onText: setStartingLot, normalise: normaliseStartLot });
  // The field shows the stored number at once, except while a number is
  // still being typed ("-", "12."). Emptied, it shows 1 selected, so the next
  // digit replaces it instead of being added to it.
  const onInput = (e: Event) => {
    f.onInput(e);
    const el = e.currentTarget as HTMLInputElement;
    const shown = startingLotShown(el.value);
    if (shown === el.value) return;
    const replacesNothing = el.value.trim() === '' || el.value.trim() === '0';
    el.value = shown;
    if (replacesNothing) el.select();
  };
  return (
    <div class={pair}>
      <label for="start-lot" class={label}>
        Start Lot
      </label>
      <input
        id="start-lot"
        ref={f.ref}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        data-testid="start-lot"
        onFocus={f.onFocus}
        onInput={onInput}
        onChange={f.onChange}
        onBlur={f.onBlur}
        class={`${field} w-20`}
      />
    </div>
  );
}

function SellerCodeField({ value }: { value: string }) {
  const f = useHostText(value, { onText: setSellerCode });
  return (
    <div class={pair}>
      <label for="seller-code" class={label}>
        Seller Code
      </label>
      <input
        id="seller-code"
        ref={f.ref}
        type="text"
        placeholder="ABC"
        autocomplete="off"
        spellcheck={false}
        data-testid="seller-code"
        onFocus={f.onFocus}
        onInput={f.onInput}
        onBlur={f.onBlur}
        class={`${field} w-32 placeholder:text-muted`}
      />
    </div>
  );
}

const onNamingChange = (e: TargetedEvent<HTMLSelectElement>) =>
  setNamingPattern(e.currentTarget.value as NamingPattern);

function NamingField({ value }: { value: NamingPattern }) {
  return (
    <div class={pair}>
      <label for="naming" class={label}>
        Naming
      </label>
      {/* As wide as the longest option, whichever is chosen: choosing one
          moves nothing. */}
      <div class="relative justify-self-start">
        <span aria-hidden="true" class={`${field} invisible grid whitespace-nowrap pr-7`}>
          {namingOptions.map((o) => (
            <span key={o.pattern} class="[grid-area:1/1]">
              {o.label}
            </span>
          ))}
        </span>
        <select
          id="naming"
          data-testid="naming"
          value={value}
          onChange={onNamingChange}
          class={`${field} absolute inset-0 size-full cursor-pointer appearance-none pr-7`}
        >
          {namingOptions.map((o) => (
            <option key={o.pattern} value={o.pattern}>
              {o.label}
            </option>
          ))}
        </select>
        <ChevronDownIcon
          size={12}
          class="pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-muted"
        />
      </div>
    </div>
  );
}

export function SettingsBar({ settings }: { settings: Settings }) {
  return (
    <div class="@container rounded-3xl border border-hairline bg-white p-4 short:py-3">
      <div
        data-testid="settings-bar"
        class="grid grid-flow-col grid-cols-[repeat(3,auto)] grid-rows-[auto_auto] items-center justify-start gap-x-4 gap-y-1 @min-[640px]:flex @min-[640px]:flex-wrap @min-[640px]:gap-x-5 @min-[640px]:gap-y-3"
      >
        <StartLotField value={settings.startingLot} />
        <SellerCodeField value={settings.sellerCode} />
        <NamingField value={settings.namingPattern} />
      </div>
    </div>
  );
}
