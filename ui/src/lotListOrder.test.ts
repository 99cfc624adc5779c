import { describe, expect, it } from 'vitest';
import { withLeaving, type Shown } from './lotListOrder';
import type { Lot } from './types';

const lot = (id: string) => ({ id }) as Lot;
const shown = (ids: string, leaving = '') =>
  [...ids].map((id) => ({ lot: lot(id), leaving: leaving.includes(id) }));
const ids = (list: Shown[]) => list.map((s) => (s.leaving ? `(${s.lot.id})` : s.lot.id)).join('');

describe('withLeaving', () => {
  it.each([
    // before, lots now, gone (exit played), expected
    ['abc', 'ac', '', 'a(b)c'],
    ['abc', 'bc', '', '(a)bc'],
    ['abc', 'ab', '', 'ab(c)'],
    ['abc', '', '', '(a)(b)(c)'],
    ['abc', 'ac', 'b', 'ac'],
    ['abcd', 'ad', '', 'a(b)(c)d'],
    ['abc', 'cab', '', 'cab'],
    ['ab', 'abx', '', 'abx'],
  ])('%s -> %s (gone %s) draws %s', (before, now, gone, expected) => {
    const out = withLeaving(shown(before), [...now].map(lot), new Set(gone));
    expect(ids(out)).toBe(expected);
  });

  it('keeps a leaving card leaving and after the card it followed', () => {
    const first = withLeaving(shown('abc'), [lot('a'), lot('c')], new Set());
    const second = withLeaving(first, [lot('c'), lot('a')], new Set());
    expect(ids(second)).toBe('ca(b)');
    expect(second.find((s) => s.lot.id === 'b')).toBe(first.find((s) => s.lot.id === 'b'));
  });
});
