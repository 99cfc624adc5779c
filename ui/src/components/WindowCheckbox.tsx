import type { ComponentChildren, TargetedEvent } from 'preact';

// A choice in one of the program's windows: the box, then what it chooses;
// `top` aligns the box with the first line of a text of several.
export function WindowCheckbox({
  testId,
  checked,
  onChange,
  describedBy,
  top = false,
  class: extra = '',
  children,
}: {
  testId: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  describedBy?: string;
  top?: boolean;
  class?: string;
  children: ComponentChildren;
}) {
  return (
    <label class={`flex cursor-pointer gap-3 text-sm ${top ? 'items-start' : 'items-center'} ${extra}`}>
      <input
        type="checkbox"
        data-testid={testId}
        checked={checked}
        onChange={(e: TargetedEvent<HTMLInputElement>) => onChange(e.currentTarget.checked)}
        aria-describedby={describedBy}
        class={`size-4 shrink-0 cursor-pointer accent-black ${top ? 'mt-0.5' : ''}`}
      />
      {children}
    </label>
  );
}
