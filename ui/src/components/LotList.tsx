import { Component, createRef } from 'preact';
import {
  addSelectedPoolImages,
  deleteLot,
  removeImage,
  runDetection,
  updateLot,
  uploadToLot,
} from '../actions';
import type { Lot } from '../types';
import { MountLimit } from '../mountLimit';
import { NearContext, NearWatcher } from '../nearViewport';
import { LotCard, type LotCardOps } from './LotCard';
import { sameOrder, type Shown, withLeaving } from '../lotListOrder';

// Module-level, so every card gets the same functions and its memo holds.
const cardOps: LotCardOps = {
  onUpdate: updateLot,
  onDelete: deleteLot,
  onRunAI: runDetection,
  onRemoveImage: removeImage,
  onAddSelectedPoolImages: addSelectedPoolImages,
  onUploadToLot: uploadToLot,
};

// Shells for more than a screen of cards mount with the first frame, and a
// long list's other cards a few frames later; of a bulk mount, the cards a
// tall window shows are drawn at once, the rest once found near.
const FIRST_CARDS = 8;
const CARDS_PER_FRAME = 40;
const EAGER_CARDS = 4;

const EXIT_MS = 200;
const SLIDE_MS = 250;

const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

interface Props {
  lots: Lot[];
  /** The lots' ids: a new array only when the order or the lots changed. */
  order: string[];
  selectionSize: number;
}

/**
 * The lot cards. New cards rise in by themselves (CSS); this list plays the
 * exit of removed cards and slides the others to their new places (FLIP).
 */
export class LotList extends Component<Props> {
  private list = createRef<HTMLDivElement>();
  // Cards a screen above or below the visible part are drawn ahead, and put
  // away three screens off.
  private near = new NearWatcher(this.list, '100% 0px', '300% 0px', EAGER_CARDS);
  private mount = new MountLimit(FIRST_CARDS, CARDS_PER_FRAME, () => this.forceUpdate(), this.near);
  private shown: Shown[] = [];
  private drawn: Shown[] = [];
  private exits = new Map<string, Animation>();
  private gone = new Set<string>();

  // A lot edited in place redraws its own card (useLiveLot); the list and
  // its hundreds of cards only when the order or the selection size change.
  shouldComponentUpdate(next: Props) {
    return next.order !== this.props.order || next.selectionSize !== this.props.selectionSize;
  }

  render({ lots, selectionSize }: Props) {
    const mounted = this.mount.take(lots.length);
    this.drawn = withLeaving(this.shown, mounted < lots.length ? lots.slice(0, mounted) : lots, this.gone);
    return (
      <div
        ref={this.list}
        data-testid="lot-list"
        // The margin round the cards holds a focus ring scrolled to the edge.
        class="no-scrollbar -m-2 flex max-h-[calc(100vh-200px)] min-h-0 scroll-p-2 flex-col gap-4 overflow-y-auto p-2 empty:hidden"
      >
        <NearContext.Provider value={this.near}>
          {this.drawn.map((s) => (
            <LotCard
              key={s.lot.id}
              lot={s.lot}
              leaving={s.leaving}
              selectedInPoolSize={selectionSize}
              {...cardOps}
            />
          ))}
        </NearContext.Provider>
      </div>
    );
  }

  componentDidMount() {
    this.commit(null);
  }

  // Runs before the DOM changes; only a change of cards or order is measured,
  // so typing in a card costs no layout reads.
  getSnapshotBeforeUpdate(): Map<string, number> | null {
    const el = this.list.current;
    if (!el || sameOrder(this.shown, this.drawn) || reducedMotion()) return null;
    const tops = new Map<string, number>();
    for (const child of el.children) {
      const id = (child as HTMLElement).dataset.id;
      if (id) tops.set(id, child.getBoundingClientRect().top);
    }
    return tops;
  }

  componentDidUpdate(_p: Props, _s: object, tops: Map<string, number> | null) {
    this.commit(tops);
  }

  componentWillUnmount() {
    for (const anim of this.exits.values()) anim.cancel();
    this.exits.clear();
  }

  private commit(tops: Map<string, number> | null) {
    this.shown = this.drawn;
    this.gone.clear();
    const el = this.list.current;
    const anyLeaving = this.drawn.some((s) => s.leaving);
    if (!el || (!tops && !anyLeaving && this.exits.size === 0)) return;

    const leaving = new Set(this.drawn.filter((s) => s.leaving).map((s) => s.lot.id));
    for (const child of el.children) {
      const card = child as HTMLElement;
      const id = card.dataset.id;
      if (!id) continue;
      if (leaving.has(id)) {
        if (!this.exits.has(id)) this.playExit(card, id);
        continue;
      }
      // A lot that came back while its card was fading out.
      const exit = this.exits.get(id);
      if (exit) {
        this.exits.delete(id);
        exit.cancel();
      }
      const before = tops?.get(id);
      if (before === undefined) continue;
      const dy = before - card.getBoundingClientRect().top;
      if (Math.abs(dy) < 1) continue;
      card.animate([{ transform: `translateY(${dy}px)` }, { transform: 'translateY(0)' }], {
        duration: SLIDE_MS,
        easing: 'cubic-bezier(0.2, 0, 0, 1)',
      });
    }
  }

  private playExit(card: HTMLElement, id: string) {
    const anim = card.animate(
      [
        { opacity: 1, transform: 'translateX(0)' },
        { opacity: 0, transform: 'translateX(20px)' },
      ],
      { duration: reducedMotion() ? 0 : EXIT_MS, easing: 'ease-in', fill: 'forwards' },
    );
    this.exits.set(id, anim);
    const done = () => {
      if (this.exits.get(id) !== anim) return;
      this.exits.delete(id);
      this.gone.add(id);
      this.forceUpdate();
    };
    anim.finished.then(done, () => {});
    // Animations do not advance while the view is not drawn; the card must
    // still go.
    window.setTimeout(done, 2 * EXIT_MS + 100);
  }
}
