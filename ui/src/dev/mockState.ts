// Dev-server only (?mock): feeds a made-up batch through the same receive
// path the core uses, so the screen can be looked at without the host.

import { estimateFromText } from '../fieldReadings';
import { setThumbResolver } from '../media';
import type { CoreUpdate, Intent } from '../protocol';
import type { Lot, Photo } from '../types';

const hues = [12, 35, 160, 200, 260, 300, 90, 330, 50, 180, 220, 280];

function swatch(id: string): string {
  const n = Number(id.replace(/\D/g, '')) || 0;
  const h = hues[n % hues.length];
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${h},45%,78%)"/><stop offset="1" stop-color="hsl(${h + 30},40%,48%)"/></linearGradient></defs><rect width="240" height="180" fill="url(#g)"/><circle cx="120" cy="95" r="42" fill="hsl(${h},30%,92%)" opacity="0.7"/></svg>`;
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

function photo(i: number): Photo {
  return { id: `p${i}`, name: `IMG_${String(4100 + i).padStart(4, '0')}_estate_sale_living_room.JPG`, isPicture: true };
}

function lot(i: number, status: Lot['status'], title: string, images: Photo[], extra: Partial<Lot> = {}): Lot {
  return {
    id: `l${i}`,
    lotNumber: String(100 + i),
    title,
    description: 'Pending image detection...',
    sellerCode: 'ABC',
    shippingAvailable: true,
    presaleEstimateMin: null,
    presaleEstimateMax: null,
    images,
    status,
    detectionError: status === 'error' ? 'Request failed with status 502' : null,
    needsDetection: status === 'draft' || status === 'error',
    problems: title === 'Draft Lot' ? [{ kind: 'draftTitle', reason: 'The title is still "Draft Lot"' }] : [],
    ...extra,
  };
}

const photos = (from: number, n: number) => Array.from({ length: n }, (_, i) => photo(from + i));

// Answers the card's intents the way the core does, echo included, so
// editing, removing and the list animations can be tried in a browser.
function installMockHost(receive: (msg: CoreUpdate) => void, pool: Photo[], lots: Lot[]): void {
  let selection: string[] = [];
  const push = (changed: Lot[]) =>
    receive({ pool, filteredPool: pool.map((p) => p.id), lots: { order: lots.map((l) => l.id), changed } });
  const edit = (id: string, fn: (l: Lot) => Lot) => {
    const i = lots.findIndex((l) => l.id === id);
    if (i < 0) return;
    lots = lots.map((l, j) => (j === i ? fn(l) : l));
    push([lots[i]]);
  };
  const handle = (intent: Intent) => {
    switch (intent.op) {
      case 'updateLot':
        return edit(intent.id, (l) => {
          const { presaleEstimateMin: min, presaleEstimateMax: max, ...rest } = intent.changes;
          return {
            ...l,
            ...rest,
            ...(min !== undefined && { presaleEstimateMin: estimateFromText(min) }),
            ...(max !== undefined && { presaleEstimateMax: estimateFromText(max) }),
          };
        });
      case 'removeImage':
        return edit(intent.lotId, (l) => {
          const img = l.images.find((p) => p.id === intent.imageId);
          if (img) pool = [...pool, img];
          return { ...l, images: l.images.filter((p) => p.id !== intent.imageId) };
        });
      case 'deleteLot': {
        const gone = lots.find((l) => l.id === intent.id);
        if (!gone) return;
        pool = [...pool, ...gone.images];
        lots = lots.filter((l) => l !== gone);
        return push([]);
      }
      case 'clickPoolImage':
        selection = selection.includes(intent.id) ? [] : [intent.id];
        return receive({ selection });
      case 'clearSelection':
        selection = [];
        return receive({ selection });
      case 'addSelectedPoolImages': {
        const picked = pool.filter((p) => selection.includes(p.id));
        pool = pool.filter((p) => !selection.includes(p.id));
        selection = [];
        receive({ selection });
        return edit(intent.lotId, (l) => ({ ...l, images: [...l.images, ...picked] }));
      }
      case 'createLotFromSelection': {
        const picked = pool.filter((p) => selection.includes(p.id));
        if (picked.length === 0) return;
        pool = pool.filter((p) => !selection.includes(p.id));
        selection = [];
        const made = lot(100 + lots.length, 'draft', 'Draft Lot', picked);
        made.id = `n${Date.now()}`;
        lots = [...lots, made];
        receive({ selection });
        return push([made]);
      }
      case 'setConfirmingReset':
        return receive({ confirmingReset: intent.on });
      case 'resetBatch':
        pool = [];
        lots = [];
        selection = [];
        receive({ confirmingReset: false, selection, anchorIndex: null });
        return push([]);
      default:
        console.info('[mock] ignored', intent);
    }
  };
  window.webkit = { messageHandlers: { gavelry: { postMessage: (m) => handle(m as Intent) } } };
}

export function playMockState(search: string): void {
  setThumbResolver(swatch);
  const receive = window.gavelry!.receive;
  const q = new URLSearchParams(search);
  const variant = q.get('mock') || 'full';

  if (variant === 'loaded') {
    receive({ isLoaded: true });
    return;
  }

  const pool = Array.from({ length: 14 }, (_, i) => photo(i + 1));
  const lots = [
    lot(0, 'done', 'Victorian Mahogany Side Table', photos(40, 2), {
      description:
        'Carved mahogany side table with a single drawer and turned legs, circa 1880. Light wear to the top consistent with age; drawer runs smoothly.',
      presaleEstimateMin: 120,
      presaleEstimateMax: 180.5,
      shippingAvailable: false,
      sellerCode: 'EST-22',
    }),
    lot(1, 'draft', 'Draft Lot', photos(42, 1)),
    lot(2, 'generating', 'Draft Lot', photos(43, 5)),
    lot(3, 'draft', '', []),
    lot(4, 'error', 'Error generating title', photos(48, 5), {
      description: 'Detection failed: the service did not answer in time.',
      presaleEstimateMin: 0,
    }),
  ];
  const msg: CoreUpdate = {
    isLoaded: true,
    isSaving: q.has('saving'),
    pool,
    filteredPool: pool.map((p) => p.id),
    selection: ['p3'],
    anchorIndex: 2,
    lots: { order: lots.map((l) => l.id), changed: lots },
    settings: { startingLot: 100, sellerCode: 'ABC', namingPattern: '{lot}_{index}', optimizeExport: true },
    copiedColumn: 'titles',
    exportError: q.has('noerror') ? null : 'Could not write the archive: No space left on device',
    confirmingReset: q.has('confirm'),
    intakeBusy: q.has('busy'),
    intakeProgress: { done: 3, total: 16 },
    isExporting: q.has('exporting'),
  };
  if (variant === 'nolots') msg.lots = { order: [], changed: [] };
  if (q.has('noselection')) msg.selection = [];
  if (q.has('host')) installMockHost(receive, pool, variant === 'nolots' ? [] : lots);
  receive(msg);
}
