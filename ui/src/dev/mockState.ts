// Dev-server only (?mock): feeds a made-up batch through the same receive
// path the core uses, so the screen can be looked at without the host.

import { setThumbResolver } from '../media';
import type { CoreUpdate, Lot, Photo } from '../types';

const hues = [12, 35, 160, 200, 260, 300, 90, 330, 50, 180, 220, 280];

function swatch(id: string): string {
  const n = Number(id.replace(/\D/g, '')) || 0;
  const h = hues[n % hues.length];
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${h},45%,78%)"/><stop offset="1" stop-color="hsl(${h + 30},40%,48%)"/></linearGradient></defs><rect width="240" height="180" fill="url(#g)"/><circle cx="120" cy="95" r="42" fill="hsl(${h},30%,92%)" opacity="0.7"/></svg>`;
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

function photo(i: number): Photo {
  return { id: `p${i}`, name: `IMG_${String(4100 + i).padStart(4, '0')}_estate_sale_living_room.JPG`, size: 3_000_000 + i, type: 'image/jpeg' };
}

function lot(i: number, status: Lot['status'], title: string, images: Photo[]): Lot {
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
  };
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
    lot(0, 'done', 'Victorian Mahogany Side Table', [photo(40), photo(41)]),
    lot(1, 'draft', 'Draft Lot', [photo(42)]),
    lot(2, 'generating', 'Draft Lot', [photo(43)]),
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
    exportError: 'Could not write the archive: No space left on device',
    confirmingReset: q.has('confirm'),
    intakeBusy: q.has('busy'),
    intakeProgress: { done: 3, total: 16 },
    isExporting: q.has('exporting'),
  };
  if (variant === 'nolots') msg.lots = { order: [], changed: [] };
  receive(msg);
}

