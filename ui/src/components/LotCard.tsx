import { memo } from '../memo';
import type { Lot } from '../types';

// Stand-in card: lot number and title only.
function LotCardView({ lot }: { lot: Lot; selectedInPoolSize: number }) {
  return (
    <article
      data-testid="lot-card"
      data-id={lot.id}
      data-status={lot.status}
      class="rounded-3xl border border-hairline bg-white p-6 shadow-sm"
    >
      <p class="text-[10px] font-bold uppercase tracking-widest text-muted">Lot Number</p>
      <p class="text-2xl font-bold">{lot.lotNumber}</p>
      <p class="mt-2 truncate text-sm font-medium">{lot.title}</p>
    </article>
  );
}

export const LotCard = memo(LotCardView);
