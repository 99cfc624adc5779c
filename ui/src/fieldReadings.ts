// How fields read their text, for showing the core's reading at once. The core
// applies the same rules; both sides are tested against the shared cases in
// protocol/cases/.

/**
 * The Start Lot field's number: the leading whole number (optional sign, then
 * digits), with 1 for none, for 0 and for anything lower, and at most the
 * largest whole number a number here holds exactly.
 */
export function startingLotFromText(text: string): number {
  const n = leadingNumber(text);
  return n === 0 || Number.isNaN(n) ? 1 : Math.min(Math.max(1, n), Number.MAX_SAFE_INTEGER);
}

/**
 * What the Start Lot field shows for the text just typed: the text itself
 * while it is a number still being typed whose reading will not change
 * under the next keys ("-", "+", "12."), otherwise the number it stores, so
 * the field never sits empty or below 1. "-3" shows 1, never "13".
 */
export function startingLotShown(text: string): string {
  const stored = String(startingLotFromText(text));
  if (/^[+-]$/.test(text) || text === `${stored}.`) return text;
  return stored;
}

/** The whole number the text starts with, or NaN. */
export function leadingNumber(text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m ? Number.parseInt(m[1], 10) : Number.NaN;
}

/** An estimate field's number: empty, or anything that is not a finite number, is absent. */
export function estimateFromText(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}
