// Page-side copy of the batch state. The core sends only what changed; this
// merges it and keeps unchanged lots and photos as the same objects, so
// memoized tiles and cards skip their redraw.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { constants, type CoreUpdate } from './protocol';
import type {
  CopyMode,
  DetectionSettingsWindow,
  DownloadNotice,
  ExportCheck,
  ExportPhase,
  IntakeProgress,
  Lot,
  Notice,
  Photo,
  RunAllState,
  SaveFailure,
  Settings,
  StickerScan,
  StoreNotice,
} from './types';

export interface ViewState {
  pool: Photo[];
  poolById: ReadonlyMap<string, Photo>;
  filteredPool: string[];
  lotOrder: string[];
  lotsById: ReadonlyMap<string, Lot>;
  /** lotOrder resolved to records; a new array only when a lot or the order changed. */
  lots: Lot[];
  runAll: RunAllState;
  selection: string[];
  selectedIds: ReadonlySet<string>;
  anchorIndex: number | null;
  searchText: string;
  settings: Settings;
  copiedColumn: CopyMode | null;
  isLoaded: boolean;
  isSaving: boolean;
  saveFailure: SaveFailure | null;
  confirmingReset: boolean;
  isExporting: boolean;
  exportError: string | null;
  intakeNotice: string | null;
  storeNotice: StoreNotice | null;
  notices: Notice[];
  downloadNotice: DownloadNotice | null;
  exportCheck: ExportCheck | null;
  detectionSettings: DetectionSettingsWindow | null;
  exportPhase: ExportPhase;
  exportPercent: number;
  exportMessage: string;
  intakeBusy: boolean;
  intakeProgress: IntakeProgress;
  helpOpen: boolean;
  stickerScan: StickerScan;
  undoStep: string | null;
  redoStep: string | null;
}

export const initialState: ViewState = {
  pool: [],
  poolById: new Map(),
  filteredPool: [],
  lotOrder: [],
  lotsById: new Map(),
  lots: [],
  runAll: { shown: false, disabled: false, label: '' },
  selection: [],
  selectedIds: new Set(),
  anchorIndex: null,
  searchText: '',
  settings: {
    namingPattern: constants.defaultNamingPattern,
    startingLot: 1,
    sellerCode: '',
    optimizeExport: false,
  },
  copiedColumn: null,
  isLoaded: false,
  isSaving: false,
  saveFailure: null,
  confirmingReset: false,
  isExporting: false,
  exportError: null,
  intakeNotice: null,
  storeNotice: null,
  notices: [],
  downloadNotice: null,
  exportCheck: null,
  detectionSettings: null,
  exportPhase: '',
  exportPercent: 0,
  exportMessage: '',
  intakeBusy: false,
  intakeProgress: { done: 0, total: 0 },
  helpOpen: false,
  stickerScan: {
    phase: '',
    done: 0,
    total: 0,
    serviceAvailable: false,
    leaveStickersInPool: false,
    review: null,
  },
  undoStep: null,
  redoStep: null,
};

type ScalarKey = Exclude<
  keyof CoreUpdate & keyof ViewState,
  'pool' | 'filteredPool' | 'lots' | 'selection' | 'settings'
>;

const scalarKeys: ScalarKey[] = [
  'runAll',
  'anchorIndex',
  'searchText',
  'copiedColumn',
  'isLoaded',
  'isSaving',
  'saveFailure',
  'confirmingReset',
  'isExporting',
  'exportError',
  'intakeNotice',
  'storeNotice',
  'notices',
  'downloadNotice',
  'exportCheck',
  'detectionSettings',
  'exportPhase',
  'exportPercent',
  'exportMessage',
  'intakeBusy',
  'intakeProgress',
  'helpOpen',
  'stickerScan',
  'undoStep',
  'redoStep',
];

export function applyUpdate(prev: ViewState, msg: CoreUpdate): ViewState {
  const next: ViewState = { ...prev };

  if (msg.pool) {
    // The pool always comes whole; keep the old record for an unchanged photo
    // so its tile is not redrawn.
    const pool = msg.pool.map((p) => {
      const old = prev.poolById.get(p.id);
      return old && old.name === p.name && old.isPicture === p.isPicture ? old : p;
    });
    next.pool = pool;
    next.poolById = new Map(pool.map((p) => [p.id, p]));
  }
  if (msg.filteredPool) next.filteredPool = msg.filteredPool;

  if (msg.lots) {
    const order = msg.lots.order ?? prev.lotOrder;
    const byId = new Map(prev.lotsById);
    for (const lot of msg.lots.changed ?? []) byId.set(lot.id, lot);
    const kept = new Map<string, Lot>();
    const lots: Lot[] = [];
    for (const id of order) {
      const lot = byId.get(id);
      if (lot) {
        kept.set(id, lot);
        lots.push(lot);
      }
    }
    // Lots of the order that come after it (a big batch's rest, once its
    // first screen is shown) are new cards: the list redraws on a new order.
    const arrived = !msg.lots.order && (msg.lots.changed ?? []).some((lot) => !prev.lotsById.has(lot.id));
    next.lotOrder = arrived ? [...order] : order;
    next.lotsById = kept;
    next.lots = lots;
  }

  if (msg.selection) {
    next.selection = msg.selection;
    next.selectedIds = new Set(msg.selection);
  }
  if (msg.settings) next.settings = { ...prev.settings, ...msg.settings };

  const target = next as unknown as Record<ScalarKey, unknown>;
  for (const key of scalarKeys) {
    if (key in msg) target[key] = msg[key];
  }
  return next;
}

let state = initialState;
const listeners = new Set<(s: ViewState) => void>();

const lotWatchers = new Map<string, Set<() => void>>();

export function receive(msg: CoreUpdate): void {
  state = applyUpdate(state, msg);
  for (const listener of listeners) listener(state);
  for (const lot of msg.lots?.changed ?? []) for (const watcher of lotWatchers.get(lot.id) ?? []) watcher();
}

/**
 * The lot as the core last sent it, kept up to date in the card itself. A
 * keystroke changes one lot: only its card redraws, without the list of
 * hundreds around it (which redraws when the order changes). A lot that
 * left the batch stays as last seen, for its card's exit.
 */
export function useLiveLot(lot: Lot): Lot {
  const [, redraw] = useState(0);
  const last = useRef(lot);
  useLayoutEffect(() => {
    const watchers = lotWatchers.get(lot.id) ?? new Set();
    lotWatchers.set(lot.id, watchers);
    const watcher = () => redraw((n) => n + 1);
    watchers.add(watcher);
    return () => {
      watchers.delete(watcher);
      if (watchers.size === 0) lotWatchers.delete(lot.id);
    };
  }, [lot.id]);
  last.current = state.lotsById.get(lot.id) ?? last.current;
  return last.current;
}

/** The photos picked in the pool, drawn or scrolled away. */
export function selectedPoolIds(): string[] {
  return [...state.selectedIds];
}

/** Calls `then` once, when the core first says the batch is loaded. */
export function onceLoaded(then: () => void): void {
  const listener = (s: ViewState) => {
    if (!s.isLoaded) return;
    listeners.delete(listener);
    then();
  };
  listeners.add(listener);
}

export function useViewState(): ViewState {
  const [snapshot, setSnapshot] = useState(state);
  useEffect(() => {
    listeners.add(setSnapshot);
    // A message may have landed between the first render and subscribing.
    setSnapshot(state);
    return () => {
      listeners.delete(setSnapshot);
    };
  }, []);
  return snapshot;
}
