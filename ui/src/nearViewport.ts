import { createContext, type RefObject } from 'preact';
import { useContext, useLayoutEffect, useState } from 'preact/hooks';

/**
 * Lets the items of one scrolling box draw their content only once they come
 * near its visible part. A restored batch mounts hundreds of cards and
 * thousands of tiles at once; styling all of their contents blocked the first
 * frame for seconds, while an empty shell of the right size costs next to
 * nothing. Once drawn, an item stays drawn (its fields keep their state).
 */
export class NearWatcher {
  private observer: IntersectionObserver | null = null;
  private readonly waiting = new Map<Element, () => void>();
  private eagerLeft: number;

  /**
   * @param root the scrolling box, read when the first item is watched
   * @param margin how far beyond the visible part counts as near
   * @param eagerPerRender items mounted in one render that draw at once:
   *   a handful added by the user appear complete, a bulk mount defers
   */
  constructor(
    private readonly root: RefObject<Element | null>,
    private readonly margin: string,
    private readonly eagerPerRender: number,
  ) {
    this.eagerLeft = eagerPerRender;
  }

  /** Whether an item mounting now may draw at once. */
  takeEagerSlot(): boolean {
    if (this.eagerLeft === this.eagerPerRender) {
      // Renders are synchronous: the budget is back for the next one.
      queueMicrotask(() => (this.eagerLeft = this.eagerPerRender));
    }
    if (this.eagerLeft === 0) return false;
    this.eagerLeft--;
    return true;
  }

  /**
   * Items mounting in the render now pending are all deferred: a long list
   * mounted in steps has its later items off screen.
   */
  deferNextRender() {
    this.eagerLeft = 0;
    // Queued after the render's own microtask, so it runs once that is done.
    queueMicrotask(() => (this.eagerLeft = this.eagerPerRender));
  }

  watch(el: Element, onNear: () => void): () => void {
    if (!this.observer) {
      this.observer = new IntersectionObserver((entries) => this.seen(entries), {
        root: this.root.current,
        rootMargin: this.margin,
      });
    }
    this.waiting.set(el, onNear);
    this.observer.observe(el);
    return () => this.forget(el);
  }

  private seen(entries: IntersectionObserverEntry[]) {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const onNear = this.waiting.get(entry.target);
      this.forget(entry.target);
      onNear?.();
    }
  }

  private forget(el: Element) {
    this.waiting.delete(el);
    this.observer?.unobserve(el);
  }
}

export const NearContext = createContext<NearWatcher | null>(null);

/** True once the element has been near the visible part of its box. */
export function useDrawnWhenNear(ref: RefObject<Element | null>): boolean {
  const watcher = useContext(NearContext);
  const [near, setNear] = useState(
    () => !watcher || typeof IntersectionObserver === 'undefined' || watcher.takeEagerSlot(),
  );
  useLayoutEffect(() => {
    if (near || !watcher || !ref.current) return;
    return watcher.watch(ref.current, () => setNear(true));
  }, [near, watcher]);
  return near;
}
