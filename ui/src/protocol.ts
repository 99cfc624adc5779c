// The page protocol, page side. The ops, state keys and shared constants are
// listed once in protocol/page_protocol.json. `Intent` is built from the
// list's examples; the state's keys are checked against the list when the
// page is type-checked, so an op, argument or key changed on one side only
// fails the build.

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
  StickerScan,
  StoreNotice,
} from './types';

export const constants = list.constants as {
  titleMaxUtf16Units: number;
  defaultNamingPattern: NamingPattern;
};

type Examples = typeof list.ops;

// Arguments whose values are narrower than their example's JSON type (a
// string from a fixed set, a partial object). Each must be an argument of
// that op in the list and agree with its example.
interface Narrowed {
  setNamingPattern: { pattern: NamingPattern };
  updateLot: { changes: LotChanges };
  copyToClipboard: { mode: CopyMode };
  saveDetectionSettings: { settings: DetectionForm };
  testDetectionConnection: { settings: DetectionForm };
  forgetDetectionSecret: { secret: 'serviceToken' | 'apiKey' };
}

type Arguments<Op extends keyof Examples> = Op extends keyof Narrowed
  ? Omit<Examples[Op], keyof Narrowed[Op]> & Narrowed[Op]
  : Examples[Op];
type Flat<T> = { [K in keyof T]: T[K] };

/**
 * Everything the page may ask of the core: each op of the list with the
 * argument names of its example, so an argument renamed on one side fails
 * the type check.
 */
export type Intent = { [Op in keyof Examples]: Flat<{ op: Op } & Arguments<Op>> }[keyof Examples];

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
  stickerScan?: StickerScan;
  undoStep?: string | null;
  redoStep?: string | null;
}

// Compile-time checks against the list: each fails to type-check, naming
// what is missing, when the two sides drift apart.
type Listed<T> = keyof T & string;
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : never) : never;
// The narrowed type fits the example's, or the example is one of its values
// (an object example naming only members the narrowed type has).
type Agrees<Narrow, Example> = [Narrow] extends [Example]
  ? true
  : [Example] extends [Narrow]
    ? [Exclude<keyof Example, keyof Narrow>] extends [never]
      ? true
      : false
    : false;
// "op.argument" of each narrowed argument the list does not have or types
// otherwise; the check below names them.
type Disagreeing = {
  [Op in keyof Narrowed]: {
    [Arg in keyof Narrowed[Op] & string]: Arg extends keyof Examples[Op]
      ? Agrees<Narrowed[Op][Arg], Examples[Op][Arg]> extends true
        ? never
        : `${Op}.${Arg}`
      : `${Op}.${Arg}`;
  }[keyof Narrowed[Op] & string];
}[keyof Narrowed];
const narrowedAgree: [Disagreeing] extends [never] ? true : Disagreeing = true;
const stateKeysMatch: Same<keyof CoreUpdate, Listed<typeof list.state>> = true;
export const protocolChecked = narrowedAgree && stateKeysMatch;
