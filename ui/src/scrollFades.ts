import { type RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/**
 * Marks a sideways-scrolling row with the edges where its content is cut
 * (data-fade "start", "end" or "both"), so the row can fade there and show
 * that it scrolls; a mouse wheel scrolls it sideways too.
 */
export function useScrollFades(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const mark = () => {
      const start = el.scrollLeft > 1;
      const end = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
      const fade = start && end ? 'both' : start ? 'start' : end ? 'end' : '';
      if ((el.dataset.fade ?? '') !== fade) el.dataset.fade = fade;
    };
    const onWheel = (e: WheelEvent) => {
      if (e.deltaX !== 0 || e.deltaY === 0 || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += e.deltaY;
    };
    mark();
    const resized = new ResizeObserver(mark);
    resized.observe(el);
    el.addEventListener('scroll', mark, { passive: true });
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      resized.disconnect();
      el.removeEventListener('scroll', mark);
      el.removeEventListener('wheel', onWheel);
    };
  }, [ref]);
}
