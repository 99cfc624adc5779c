// The page protocol, page side. The ops, state keys and shared constants are
// listed once in protocol/page_protocol.json; the types below are checked
// against that list when the page is type-checked, so an op or key added on
// one side only fails the build.

import list from '../../protocol/page_protocol.json';
import type {
  CopyMode,
  DetectionForm,
  DetectionSettingsWindow,
  DownloadNotice,
  ExportCheck,
  ExportPhase,
  IntakeProgress,
  Lot,
  LotChanges,
  NamingPattern,
  Notice,
  Photo,
  RunAllState,
  SaveFailure,
  Settings,
  StoreNotice,
} from './types';

export const constants = list.constants as {
  titleMaxUtf16Units: number;
  defaultNamingPattern: NamingPattern;
};

/** Everything the page may ask of the core. */
export type Intent =
  | { op: 'ready' }
  | { op: 'batchShown' }
  | { op: 'setSearchText'; text: string }
  | { op: 'setHelpOpen'; open: boolean }
  | { op: 'setConfirmingReset'; on: boolean }
  | { op: 'setStartingLot'; text: string }
  | { op: 'setSellerCode'; text: string }
  | { op: 'setNamingPattern'; pattern: NamingPattern }
  | { op: 'setOptimizeExport'; on: boolean }
  | { op: 'bulkUpload' }
  | { op: 'uploadToLot'; lotId: string }
  | { op: 'clickPoolImage'; id: string }
  | { op: 'createLotFromSelection' }
  | { op: 'clearSelection' }
  | { op: 'addSelectedPoolImages'; lotId: string }
  | { op: 'updateLot'; id: string; changes: LotChanges }
  | { op: 'removeImage'; lotId: string; imageId: string }
  | { op: 'deleteLot'; id: string }
  | { op: 'resetBatch' }
  | { op: 'dismissIntakeNotice' }
  | { op: 'dismissExportError' }
  | { op: 'recoverStore'; fromBackup: boolean }
  | { op: 'retryRestore' }
  | { op: 'dismissNotice'; kind: string }
  | { op: 'exportArchive' }
  | { op: 'copyToClipboard'; mode: CopyMode }
  | { op: 'downloadCsv' }
  | { op: 'showInFolder' }
  | { op: 'dismissDownloadNotice' }
  | { op: 'runDetectionOnAll' }
  | { op: 'runDetection'; id: string }
  | { op: 'answerExportCheck'; exportAnyway: boolean }
  | { op: 'openDetectionSettings' }
  | { op: 'closeDetectionSettings' }
  | { op: 'saveDetectionSettings'; settings: DetectionForm; sessionOnly: boolean }
  | { op: 'testDetectionConnection'; settings: DetectionForm }
  | { op: 'forgetDetectionSecret'; secret: 'serviceToken' | 'apiKey' };

/** One message from the core: only the keys that changed are present. */
export interface CoreUpdate {
  pool?: Photo[];
  filteredPool?: string[];
  lots?: { order?: string[]; changed: Lot[] };
  runAll?: RunAllState;
  selection?: string[];
  anchorIndex?: number | null;
  searchText?: string;
  settings?: Partial<Settings>;
  isLoaded?: boolean;
  isSaving?: boolean;
  saveFailure?: SaveFailure | null;
  intakeBusy?: boolean;
  intakeProgress?: IntakeProgress;
  isExporting?: boolean;
  exportPhase?: ExportPhase;
  exportPercent?: number;
  exportMessage?: string;
  exportError?: string | null;
  helpOpen?: boolean;
  confirmingReset?: boolean;
  copiedColumn?: CopyMode | null;
  intakeNotice?: string | null;
  storeNotice?: StoreNotice | null;
  notices?: Notice[];
  downloadNotice?: DownloadNotice | null;
  exportCheck?: ExportCheck | null;
  detectionSettings?: DetectionSettingsWindow | null;
}

// Compile-time checks against the list: each fails to type-check, naming
// what is missing, when the two sides drift apart.
type Listed<T> = keyof T & string;
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : never) : never;
const opsMatch: Same<Intent['op'], Listed<typeof list.ops>> = true;
const stateKeysMatch: Same<keyof CoreUpdate, Listed<typeof list.state>> = true;
export const protocolChecked = opsMatch && stateKeysMatch;
