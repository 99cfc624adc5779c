import type { RefObject } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';

/** How a grid of square cells lies in its scrolling box, in px. */
export interface GridGeometry {
  columns: number;
  /** A row's height and the gap below it. */
  pitch: number;
  gap: number;
  scrollTop: number;
  viewHeight: number;
}

/** Rows drawn, end exclusive. */
export interface RowRange {
  first: number;
  end: number;
}

/** The rows a box shows, with a screen above and below. */
const SCREENS_AHEAD = 1;
/**
 * The window moves in steps of this many rows, so scrolling redraws the grid
 * a few times a screen rather than at every pixel.
 */
const ROW_STEP = 4;

/** The rows to draw for `count` cells: those in view and a screen either side, in steps. */
export function rowsNearView(g: GridGeometry, count: number): RowRange {
  const rows = Math.ceil(count / Math.max(1, g.columns));
  if (rows === 0 || g.pitch <= 0) return { first: 0, end: Math.min(rows, ROW_STEP * 4) };
  const ahead = g.viewHeight * SCREENS_AHEAD;
  const top = Math.floor(Math.max(0, g.scrollTop - ahead) / g.pitch);
  const bottom = Math.ceil((g.scrollTop + g.viewHeight + ahead) / g.pitch);
  const first = Math.floor(top / ROW_STEP) * ROW_STEP;
  const end = Math.ceil(bottom / ROW_STEP) * ROW_STEP;
  return { first: Math.min(first, rows), end: Math.min(Math.max(end, first + 1), rows) };
}

/**
 * A part of the grid: either cells `start`..`end` (end exclusive) or a spacer
 * standing for the rows between, of their height.
 */
export type GridPiece =
  | { kind: 'cells'; start: number; end: number }
  | { kind: 'space'; key: string; height: number };

/**
 * What to draw of `count` cells: the rows near the view, and the row of
 * `keepIndex` (the focused cell, say) wherever it lies, with spacers of the
 * rows' height between. A spacer is a cell of the grid too, so it is the rows'
 * height less one gap, which the grid adds after it.
 */
export function gridPieces(
  range: RowRange,
  count: number,
  columns: number,
  pitch: number,
  gap: number,
  keepIndex = -1,
): GridPiece[] {
  const rows = Math.ceil(count / columns);
  const drawn: RowRange[] = [range];
  if (keepIndex >= 0 && keepIndex < count) {
    const row = Math.floor(keepIndex / columns);
    if (row < range.first) drawn.unshift({ first: row, end: row + 1 });
    else if (row >= range.end) drawn.push({ first: row, end: row + 1 });
  }
  const pieces: GridPiece[] = [];
  let row = 0;
  for (const { first, end } of drawn) {
    if (first >= end) continue;
    if (first > row) pieces.push({ kind: 'space', key: `space-${row}`, height: (first - row) * pitch - gap });
    pieces.push({ kind: 'cells', start: first * columns, end: Math.min(end * columns, count) });
    row = end;
  }
  if (rows > row) pieces.push({ kind: 'space', key: `space-${row}`, height: (rows - row) * pitch - gap });
  return pieces;
}

function measure(box: HTMLElement): GridGeometry {
  const style = getComputedStyle(box);
  const columns = style.gridTemplateColumns.split(' ').filter(Boolean).length || 1;
  const gap = parseFloat(style.rowGap) || 0;
  const cell = box.querySelector<HTMLElement>('[data-grid-cell]');
  const columnGap = parseFloat(style.columnGap) || 0;
  const inner = box.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  // A drawn cell tells its height exactly; before one is drawn, square cells
  // are as tall as the columns are wide.
  const height = cell ? cell.getBoundingClientRect().height : (inner - columnGap * (columns - 1)) / columns;
  return { columns, gap, pitch: height + gap, scrollTop: box.scrollTop, viewHeight: box.clientHeight };
}

export interface GridWindow {
  range: RowRange;
  columns: number;
  pitch: number;
  gap: number;
}

const sameRange = (a: RowRange, b: RowRange) => a.first === b.first && a.end === b.end;

/**
 * The rows of a long grid of square cells to draw: those near the visible
 * part of its scrolling box. Ten thousand photos drawn as ten thousand tiles
 * made WebKit walk every one of them on each frame, so that a keystroke in a
 * card grew slower with the pool; the rows far away are a spacer instead.
 * Cells mark themselves with `data-grid-cell`.
 */
export function useGridWindow(box: RefObject<HTMLElement | null>, count: number): GridWindow {
  const [win, setWin] = useState<GridWindow>({ range: { first: 0, end: ROW_STEP * 4 }, columns: 3, pitch: 0, gap: 0 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const update = () => {
      const g = measure(el);
      const range = rowsNearView(g, count);
      setWin((prev) =>
        sameRange(prev.range, range) && prev.columns === g.columns && prev.pitch === g.pitch && prev.gap === g.gap
          ? prev
          : { range, columns: g.columns, pitch: g.pitch, gap: g.gap },
      );
    };
    update();
    el.addEventListener('scroll', update, { passive: true });
    const resized = new ResizeObserver(update);
    resized.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      resized.disconnect();
    };
  }, [box, count]);
  return win;
}
