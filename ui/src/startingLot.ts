// The Start Lot field's reading of its text: the leading whole number
// (optional sign, then digits), with 1 for none, for 0 and for anything lower.
// The core applies the same rule; the field uses it to show the stored value
// as soon as an edit is committed.
export function startingLotFromText(text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  const n = m ? Number.parseInt(m[1], 10) : 0;
  return n === 0 || Number.isNaN(n) ? 1 : Math.max(1, n);
}

// The whole number the text starts with, or NaN.
export function leadingNumber(text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m ? Number.parseInt(m[1], 10) : Number.NaN;
}
