// Shapes of the state the core pushes to the page.

export interface Photo {
  id: string;
  name: string;
  size: number;
  type: string;
}

export type LotStatus = 'draft' | 'generating' | 'done' | 'error';

export interface Lot {
  id: string;
  lotNumber: string;
  title: string;
  description: string;
  sellerCode: string;
  shippingAvailable: boolean;
  presaleEstimateMin: number | null;
  presaleEstimateMax: number | null;
  images: Photo[];
  status: LotStatus;
}

/** What a card edit sends: only the edited member; null makes an estimate absent. */
export type LotChanges = Partial<
  Pick<
    Lot,
    | 'lotNumber'
    | 'title'
    | 'description'
    | 'sellerCode'
    | 'shippingAvailable'
    | 'presaleEstimateMin'
    | 'presaleEstimateMax'
  >
>;

export type NamingPattern = '{lot}-{index}' | '{lot}_{index}' | '{lot} ({index})' | '{lot}{index}';

export interface Settings {
  namingPattern: NamingPattern;
  startingLot: number;
  sellerCode: string;
  optimizeExport: boolean;
}

export type CopyMode = 'lots' | 'titles' | 'descriptions' | 'sellerCodes' | 'shipping' | 'all';

export type ExportPhase = '' | 'preparing' | 'packaging';

export interface IntakeProgress {
  done: number;
  total: number;
}

/** One message from the core: only the keys that changed are present. */
export interface CoreUpdate {
  pool?: Photo[];
  filteredPool?: string[];
  lots?: { order: string[]; changed: Lot[] };
  selection?: string[];
  anchorIndex?: number | null;
  searchText?: string;
  settings?: Partial<Settings>;
  copiedColumn?: CopyMode | null;
  isLoaded?: boolean;
  isSaving?: boolean;
  confirmingReset?: boolean;
  isExporting?: boolean;
  exportError?: string | null;
  intakeNotice?: string | null;
  storeNotice?: string | null;
  exportPhase?: ExportPhase;
  exportPercent?: number;
  exportMessage?: string;
  intakeBusy?: boolean;
  intakeProgress?: IntakeProgress;
  helpOpen?: boolean;
}
