import type { ComponentChildren, TargetedEvent } from 'preact';
import { setNamingPattern, setSellerCode, setStartingLot } from '../actions';
import { leadingNumber, startingLotFromText } from '../fieldReadings';
import type { NamingPattern, Settings } from '../types';
import { useHostText } from '../useHostText';
import { ChevronDownIcon } from './icons';

const namingOptions: { pattern: NamingPattern; label: string }[] = [
  { pattern: '{lot}-{index}', label: '1-1, 1-2...' },
  { pattern: '{lot}_{index}', label: '1_1, 1_2...' },
  { pattern: '{lot} ({index})', label: '1 (1), 1 (2)...' },
  { pattern: '{lot}{index}', label: '11, 12... (No separator)' },
];

const label = 'text-[10px] font-bold uppercase tracking-widest text-muted';
const field = 'rounded-full border-none bg-field px-3 py-1.5 text-xs font-bold outline-none';

const normaliseStartLot = (text: string) => String(startingLotFromText(text));

function StartLotField({ value }: { value: number }) {
  const f = useHostText(String(value), { onText: setStartingLot, normalise: normaliseStartLot });
  // The field shows the stored number at once when the text does not start
  // with it (emptied, 0, negative, not a number); "7.9" may stay while typing.
  const onInput = (e: Event) => {
    f.onInput(e);
    const el = e.currentTarget as HTMLInputElement;
    const shown = normaliseStartLot(el.value);
    if (leadingNumber(el.value) !== Number(shown)) el.value = shown;
  };
  return (
    <div class="flex items-center gap-3">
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
        class={`${field} w-20 focus:ring-1 focus:ring-black`}
      />
    </div>
  );
}

function SellerCodeField({ value }: { value: string }) {
  const f = useHostText(value, { onText: setSellerCode });
  return (
    <div class="flex items-center gap-3">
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
        class={`${field} w-40 placeholder:text-muted focus:ring-1 focus:ring-black`}
      />
    </div>
  );
}

const onNamingChange = (e: TargetedEvent<HTMLSelectElement>) =>
  setNamingPattern(e.currentTarget.value as NamingPattern);

function NamingField({ value }: { value: NamingPattern }) {
  return (
    <div class="flex items-center gap-3">
      <label for="naming" class={label}>
        Naming
      </label>
      <div class="relative">
        <select
          id="naming"
          data-testid="naming"
          value={value}
          onChange={onNamingChange}
          class={`${field} cursor-pointer appearance-none pr-8`}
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

export function SettingsBar({ settings, children }: { settings: Settings; children?: ComponentChildren }) {
  return (
    <div class="flex flex-wrap items-center justify-between gap-6 rounded-3xl border border-hairline bg-white p-4">
      <div class="flex flex-wrap items-center gap-6">
        <StartLotField value={settings.startingLot} />
        <SellerCodeField value={settings.sellerCode} />
        <NamingField value={settings.namingPattern} />
      </div>
      {children}
    </div>
  );
}
