// The order of the lot list's cards while removed lots play their exit.

import type { Lot } from './types';

export interface Shown {
  lot: Lot;
  leaving: boolean;
}

/**
 * The cards to draw: the lots in order, plus the cards of lots that just left
 * the batch, each kept after the card it followed until its exit has played.
 */
export function withLeaving(prev: readonly Shown[], lots: readonly Lot[], gone: ReadonlySet<string>): Shown[] {
  const present = new Set<string>();
  for (const lot of lots) present.add(lot.id);

  const after = new Map<string | null, Shown[]>();
  let anchor: string | null = null;
  for (const s of prev) {
    if (present.has(s.lot.id)) {
      anchor = s.lot.id;
      continue;
    }
    if (gone.has(s.lot.id)) continue;
    const item = s.leaving ? s : { lot: s.lot, leaving: true };
    const tail = after.get(anchor);
    if (tail) tail.push(item);
    else after.set(anchor, [item]);
  }

  const out: Shown[] = [...(after.get(null) ?? [])];
  for (const lot of lots) {
    out.push({ lot, leaving: false });
    const tail = after.get(lot.id);
    if (tail) out.push(...tail);
  }
  return out;
}

export function sameOrder(a: readonly Shown[], b: readonly Shown[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].lot.id !== b[i].lot.id) return false;
  return true;
}
