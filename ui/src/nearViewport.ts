import { createContext, type RefObject } from 'preact';
import { useContext, useLayoutEffect, useRef, useState } from 'preact/hooks';

/** Elements of one box, each with what to do once it is inside (or outside) a margin of the box. */
class MarginWatch {
  private observer: IntersectionObserver | null = null;
  private readonly calls = new Map<Element, () => void>();

  constructor(
    private readonly root: RefObject<Element | null>,
    private readonly margin: string,
    private readonly inside: boolean,
  ) {}

  add(el: Element, call: () => void): () => void {
    this.observer ??= new IntersectionObserver(
      (entries) => {
        for (const entry of entries) if (entry.isIntersecting === this.inside) this.calls.get(entry.target)?.();
      },
      { root: this.root.current, rootMargin: this.margin },
    );
    this.calls.set(el, call);
    this.observer.observe(el);
    return () => {
      this.calls.delete(el);
      this.observer?.unobserve(el);
    };
  }
}

/**
 * Lets the items of one scrolling box draw their content only while they are
 * near its visible part. A restored batch mounts hundreds of cards at once;
 * styling all of their contents blocked the first frame for seconds, while an
 * empty shell of the right size costs next to nothing. Scrolled far away again, an item goes back to its shell: WebKit
 * does work on every frame for each drawn card, so after scrolling through a
 * big batch every keystroke had grown slow. Items are drawn within `near`
 * of the visible part and put away beyond `far`, so scrolling to and fro
 * does not redraw them.
 */
export class NearWatcher {
  private readonly nearby: MarginWatch;
  private readonly distant: MarginWatch;
  private eagerLeft: number;

  /**
   * @param root the scrolling box, read when the first item is watched
   * @param near how far beyond the visible part counts as near
   * @param far how far beyond it a drawn item is put away
   * @param eagerPerRender items mounted in one render that draw at once:
   *   a handful added by the user appear complete, a bulk mount defers
   */
  constructor(
    root: RefObject<Element | null>,
    near: string,
    far: string,
    private readonly eagerPerRender: number,
  ) {
    this.nearby = new MarginWatch(root, near, true);
    this.distant = new MarginWatch(root, far, false);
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

  /** Calls `onNear` once `el` comes near; returns the undo. */
  watch(el: Element, onNear: () => void): () => void {
    return this.nearby.add(el, onNear);
  }

  /** Calls `onFar` once the drawn `el` is far; returns the undo. */
  watchDrawn(el: Element, onFar: () => void): () => void {
    return this.distant.add(el, onFar);
  }
}

export const NearContext = createContext<NearWatcher | null>(null);

/**
 * Whether the element's content is drawn: while it is near the visible part
 * of its box. `keep` may hold a drawn item back from being put away (a card
 * holding the focus, say); `onPutAway` runs just before it is.
 */
export function useDrawnWhenNear(
  ref: RefObject<Element | null>,
  { keep, onPutAway }: { keep?: () => boolean; onPutAway?: () => void } = {},
): boolean {
  const watcher = useContext(NearContext);
  const [near, setNear] = useState(
    () => !watcher || typeof IntersectionObserver === 'undefined' || watcher.takeEagerSlot(),
  );
  // The watch outlives renders; it calls the latest of the caller's functions.
  const latest = useRef({ keep, onPutAway });
  latest.current = { keep, onPutAway };
  useLayoutEffect(() => {
    const el = ref.current;
    if (!watcher || !el || typeof IntersectionObserver === 'undefined') return;
    if (!near) return watcher.watch(el, () => setNear(true));
    return watcher.watchDrawn(el, () => {
      if (latest.current.keep?.()) return;
      latest.current.onPutAway?.();
      setNear(false);
    });
  }, [near, watcher, ref]);
  return near;
}
