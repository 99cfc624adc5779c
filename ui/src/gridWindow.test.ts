import { describe, expect, it } from 'vitest';
import { gridPieces, rowsNearView, type GridGeometry } from './gridWindow';

// Three columns of 100 px squares with 12 px gaps, a 600 px view.
const geometry = (scrollTop: number): GridGeometry => ({
  columns: 3,
  pitch: 112,
  gap: 12,
  scrollTop,
  viewHeight: 600,
});

describe('rowsNearView', () => {
  it.each([
    // scrollTop, cells, rows drawn
    [0, 30_000, { first: 0, end: 12 }], // the view's 6 rows and a screen below, in steps of 4
    [112 * 5000, 30_000, { first: 4992, end: 5012 }], // a screen above and below the middle
    [112 * 9990, 30_000, { first: 9984, end: 10_000 }], // the end, clamped to the last row
    [0, 7, { first: 0, end: 3 }], // fewer cells than a screen: all of them
    [0, 0, { first: 0, end: 0 }],
  ])('at %i px of %i cells draws %o', (scrollTop, count, rows) => {
    expect(rowsNearView(geometry(scrollTop), count)).toEqual(rows);
  });

  it('moves only once the view has crossed a step of rows', () => {
    expect(rowsNearView(geometry(112 * 100), 30_000)).toEqual(rowsNearView(geometry(112 * 100 + 50), 30_000));
  });
});

describe('gridPieces', () => {
  it('stands a spacer as tall as the rows it replaces, less the gap the grid adds', () => {
    const pieces = gridPieces({ first: 4, end: 8 }, 31, 3, 112, 12);
    expect(pieces).toEqual([
      { kind: 'space', key: 'space-0', height: 4 * 112 - 12 },
      { kind: 'cells', start: 12, end: 24 },
      { kind: 'space', key: 'space-8', height: 3 * 112 - 12 }, // rows 8-10, the last one short
    ]);
    // Spacers and drawn rows together are as tall as all rows drawn.
    const height = pieces.reduce((sum, p) => sum + (p.kind === 'space' ? p.height + 12 : ((p.end - p.start) / 3) * 112), 0);
    expect(height).toBe(11 * 112);
  });

  // Seven rows of three, the third drawn.
  it.each([
    ['above', 1, [{ kind: 'cells', start: 0, end: 3 }, { kind: 'space', key: 'space-1', height: 100 },
      { kind: 'cells', start: 6, end: 9 }, { kind: 'space', key: 'space-3', height: 436 }]],
    ['below', 19, [{ kind: 'space', key: 'space-0', height: 212 }, { kind: 'cells', start: 6, end: 9 },
      { kind: 'space', key: 'space-3', height: 324 }, { kind: 'cells', start: 18, end: 21 }]],
    ['inside', 7, [{ kind: 'space', key: 'space-0', height: 212 }, { kind: 'cells', start: 6, end: 9 },
      { kind: 'space', key: 'space-3', height: 436 }]],
  ])('keeps the row of a focused cell %s the window drawn', (_where, keep, pieces) => {
    expect(gridPieces({ first: 2, end: 3 }, 21, 3, 112, 12, keep as number)).toEqual(pieces);
  });
});
