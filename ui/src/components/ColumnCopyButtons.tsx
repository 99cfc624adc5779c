import type { ComponentType } from 'preact';
import { copyToClipboard, downloadCsv } from '../actions';
import type { CopyMode } from '../types';
import { CheckIcon, CopyIcon, SpreadsheetIcon } from './icons';

const columns: { mode: CopyMode; label: string; tip: string }[] = [
  { mode: 'lots', label: 'Lots', tip: 'Copy all lot numbers as a column' },
  { mode: 'titles', label: 'Title', tip: 'Copy all titles as a column' },
  { mode: 'descriptions', label: 'Descriptions', tip: 'Copy all descriptions as a column' },
  { mode: 'sellerCodes', label: 'Codes', tip: 'Copy all seller codes as a column' },
  { mode: 'shipping', label: 'Shipping', tip: 'Copy all shipping statuses as a column' },
];

// A little tighter below 1280 px, where the panel is narrowest: every button
// stays in sight, and a row too narrow even so wraps rather than hides one.
const chip =
  'flex shrink-0 items-center gap-1 whitespace-nowrap rounded-full bg-field px-2.5 py-1.5 text-[10px] font-bold uppercase text-label transition-colors hover:bg-chip xl:gap-1.5 xl:px-3';

function ChipButton(props: {
  testId: string;
  copied?: boolean;
  tip: string;
  label: string;
  Icon: ComponentType<{ size?: number }>;
  onClick: () => void;
}) {
  const { Icon } = props;
  return (
    <button
      type="button"
      data-testid={props.testId}
      data-copied={props.copied}
      title={props.tip}
      onClick={props.onClick}
      class={chip}
    >
      <Icon size={12} />
      {props.label}
    </button>
  );
}

const copyHandlers = Object.fromEntries(
  columns.map((c) => [c.mode, () => copyToClipboard(c.mode)]),
) as Record<CopyMode, () => void>;

export function ColumnCopyButtons({ copiedColumn }: { copiedColumn: CopyMode | null }) {
  return (
    <div data-testid="column-copy-row" class="flex min-w-0 flex-wrap items-center gap-1.5 xl:gap-2">
      {columns.map((c) => (
        <ChipButton
          key={c.mode}
          testId={`copy-${c.mode}`}
          tip={c.tip}
          label={c.label}
          copied={copiedColumn === c.mode}
          Icon={copiedColumn === c.mode ? CheckIcon : CopyIcon}
          onClick={copyHandlers[c.mode]}
        />
      ))}
      <ChipButton
        testId="download-csv-small"
        tip="Download all lots as a .csv spreadsheet file"
        label="Download .csv"
        Icon={SpreadsheetIcon}
        onClick={downloadCsv}
      />
    </div>
  );
}
