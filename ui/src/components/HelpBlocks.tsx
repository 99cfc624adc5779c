// The building blocks of the help texts. Each takes its text, which may hold
// bold runs (<b>) and the one inline code sample (HelpCode).

import type { ComponentChildren } from 'preact';

type Text = { children: ComponentChildren };

export function HelpHeading({ children }: Text) {
  return <h3 class="mb-2 mt-6 text-base font-semibold text-ink first:mt-0">{children}</h3>;
}

export function HelpParagraph({ children }: Text) {
  return <p class="mb-3 text-sm leading-[1.625] text-body">{children}</p>;
}

export function HelpList({ items }: { items: ComponentChildren[] }) {
  return (
    <ul class="mb-3 flex list-disc flex-col gap-1.5 pl-5 text-sm leading-[1.625] text-body">
      {items.map((item, i) => (
        <li key={i}>{item}</li>
      ))}
    </ul>
  );
}

export function HelpCallout({ children }: Text) {
  return (
    <div class="my-4 rounded-2xl border border-hairline bg-field p-4 text-xs leading-[1.625] text-body first:mt-0">
      {children}
    </div>
  );
}

export function HelpCode({ children }: Text) {
  return <code class="rounded bg-chip px-1 font-mono text-[11px]">{children}</code>;
}
