import type { NearWatcher } from './nearViewport';

/**
 * How many items of a long list to mount. A restored batch brings hundreds of
 * cards in one message; mounting them all before the first frame made
 * start-up grow with the batch. The first items (a screen
 * and more) mount at once, the rest a step per frame after that frame is
 * drawn. Once the list has caught up, every later item mounts at once: a lot
 * the user makes appears in the same frame.
 */
export class MountLimit {
  private limit: number;
  private pending = false;

  /**
   * @param first items mounted in the first render with items
   * @param step items added after each frame
   * @param grow asks the list to render again
   * @param near the list's watcher: items of a step draw only when near
   */
  constructor(
    first: number,
    private readonly step: number,
    private readonly grow: () => void,
    private readonly near: NearWatcher | null = null,
  ) {
    this.limit = first;
  }

  /** The number of the list's `total` items to mount in this render. */
  take(total: number): number {
    if (total <= this.limit) {
      // An empty list is the batch not loaded yet, not a list caught up.
      if (total > 0) this.limit = Infinity;
      return total;
    }
    this.scheduleStep();
    return this.limit;
  }

  private scheduleStep() {
    if (this.pending) return;
    this.pending = true;
    // After the frame that shows what is mounted, so the first one is not
    // held back by the next step: a message posted from the frame's callback
    // is taken once the frame is drawn, after those posted before it (the
    // page's note that the batch is on screen).
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        this.pending = false;
        this.limit += this.step;
        this.grow();
        this.near?.deferNextRender();
      };
      channel.port2.postMessage(null);
    });
  }
}
