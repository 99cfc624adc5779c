import { describe, expect, it } from 'vitest';
import { applyUpdate, initialState } from './store';
import type { Lot, Photo } from './types';

const photo = (id: string, name = `${id}.jpg`): Photo => ({ id, name, isPicture: true });
const lot = (id: string, title = id): Lot => ({
  id,
  lotNumber: '1',
  title,
  description: '',
  sellerCode: '',
  shippingAvailable: true,
  presaleEstimateMin: null,
  presaleEstimateMax: null,
  images: [],
  status: 'draft',
  detectionError: null,
  needsDetection: true,
  needsDetectionSetup: false,
  problems: [],
});

describe('applyUpdate', () => {
  it('takes lots that follow their order as new cards, and an edit as no change of the list', () => {
    const s1 = applyUpdate(initialState, { lots: { order: ['a', 'b', 'c'], changed: [lot('a')] } });
    expect(s1.lots.map((l) => l.id)).toEqual(['a']);
    const s2 = applyUpdate(s1, { lots: { changed: [lot('b'), lot('c')] } });
    expect(s2.lots.map((l) => l.id)).toEqual(['a', 'b', 'c']);
    expect(s2.lotOrder).toEqual(['a', 'b', 'c']);
    expect(s2.lotOrder).not.toBe(s1.lotOrder);
    const s3 = applyUpdate(s2, { lots: { changed: [lot('b', 'Vase')] } });
    expect(s3.lotOrder).toBe(s2.lotOrder);
    expect(s3.lots[1].title).toBe('Vase');
  });

  it('keeps unchanged lots as the same objects and drops lots left out of the order', () => {
    const a = lot('a');
    const b = lot('b');
    const s1 = applyUpdate(initialState, { lots: { order: ['a', 'b'], changed: [a, b] } });
    const b2 = lot('b', 'Vase');
    const s2 = applyUpdate(s1, { lots: { order: ['b', 'c'], changed: [b2, lot('c')] } });
    expect(s2.lots.map((l) => l.id)).toEqual(['b', 'c']);
    expect(s2.lots[0]).toBe(b2);
    expect(s2.lotsById.has('a')).toBe(false);

    const s3 = applyUpdate(s2, { lots: { order: ['c', 'b'], changed: [] } });
    expect(s3.lots[1]).toBe(b2);

    // No order: the lots keep theirs, the changed one is replaced in place.
    const c2 = lot('c', 'Lamp');
    const s4 = applyUpdate(s3, { lots: { changed: [c2] } });
    expect(s4.lots).toEqual([c2, b2]);
    expect(s4.lots[1]).toBe(b2);
  });

  it('keeps an unchanged pool photo and replaces a changed one', () => {
    const p1 = photo('p1');
    const s1 = applyUpdate(initialState, { pool: [p1, photo('p2')] });
    const s2 = applyUpdate(s1, { pool: [{ ...p1 }, photo('p2', 'renamed.jpg')] });
    expect(s2.pool[0]).toBe(p1);
    expect(s2.pool[1].name).toBe('renamed.jpg');
    expect(s2.poolById.get('p2')).toBe(s2.pool[1]);
  });

  it('merges settings, takes scalars and leaves absent keys alone', () => {
    const s1 = applyUpdate(initialState, {
      settings: { sellerCode: 'K' },
      selection: ['p1'],
      exportError: 'Disk full',
      runAll: { shown: true, disabled: false, label: 'Run Image Detection on All Drafts' },
    });
    expect(s1.settings).toEqual({ ...initialState.settings, sellerCode: 'K' });
    expect(s1.selectedIds.has('p1')).toBe(true);
    expect(s1.runAll.shown).toBe(true);
    const s2 = applyUpdate(s1, { exportError: null });
    expect(s2.exportError).toBeNull();
    expect(s2.settings).toBe(s1.settings);
    expect(s2.selection).toBe(s1.selection);
  });

  it('takes the check before an export, and its end', () => {
    const check = {
      kind: 'archive' as const,
      lots: [{ id: 'a', lotNumber: '1', position: 1, problems: [{ kind: 'noPhotos' as const, reason: 'No photos to export' }] }],
      formulaCells: 0,
    };
    const s1 = applyUpdate(initialState, { exportCheck: check });
    expect(s1.exportCheck).toEqual(check);
    expect(applyUpdate(s1, { isSaving: true }).exportCheck).toBe(s1.exportCheck);
    expect(applyUpdate(s1, { exportCheck: null }).exportCheck).toBeNull();
  });
});
