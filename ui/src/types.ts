// Shapes of the state the core pushes to the page.

export interface Photo {
  id: string;
  name: string;
  /** False for a file that did not decode as a picture: it has no thumbnail to show. */
  isPicture: boolean;
}

export type LotStatus = 'draft' | 'generating' | 'done' | 'error';

/** What may be wrong with a lot before it is exported (the core's rules). */
export type LotProblemKind =
  | 'sharedNumber'
  | 'emptyNumber'
  | 'noPhotos'
  | 'draftTitle'
  | 'detectionFailed'
  | 'estimatesReversed'
  | 'formulaStart'
  | 'nameClash'
  | 'longName';

export interface LotProblem {
  kind: LotProblemKind;
  /** What is wrong, for the user. */
  reason: string;
}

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
  /**
   * Why the lot's last image detection failed ('' when the reason is not
   * known), kept until it is detected again or its title or description is
   * edited; null when it has not failed.
   */
  detectionError: string | null;
  /** Due for image detection (the core's rule): the card offers its sparkle button. */
  needsDetection: boolean;
  /** Its detection failed because none is set up: the card offers the settings. */
  needsDetectionSetup: boolean;
  /** What would go out wrong in an export: the card's marker. */
  problems: LotProblem[];
}

/** What a card edit sends: only the edited member; null makes an estimate absent. */
export type LotChanges = Partial<
  Pick<Lot, 'lotNumber' | 'title' | 'description' | 'sellerCode' | 'shippingAvailable'> & {
    /** The field's text; the core reads the number (empty or not a number: absent). */
    presaleEstimateMin: string;
    presaleEstimateMax: string;
  }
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

/** A save that did not reach the disk: the store's reason and what the user can do. */
export interface SaveFailure {
  reason: string;
  advice: string;
}

/** Why the stored batch was not loaded, and what the user may do about it. */
export interface StoreNotice {
  message: string;
  canStartNew: boolean;
  /** Another program holds the store: "Try Again" is offered. */
  canRetry: boolean;
  /** How old the backup is, when there is one to restore. */
  backupAge: string | null;
  /** What the backup holds ("3 lots, 12 photos"), with backupAge. */
  backupSize: string | null;
}

/** Something that happened to the batch or the settings, until dismissed. */
export interface Notice {
  kind: string;
  title: string;
  message: string;
}

/** The file the last download saved, the folder it is in, and what it lacks. */
export interface DownloadNotice {
  fileName: string;
  folder: string;
  notes: string[];
}

/** A lot the check before an export names. */
export interface CheckedLot {
  id: string;
  lotNumber: string;
  /** 1-based, in the lot list. */
  position: number;
  problems: LotProblem[];
}

/** The check before an export, waiting for the user's answer. */
export interface ExportCheck {
  kind: 'spreadsheet' | 'archive';
  lots: CheckedLot[];
  /** Cells the spreadsheet would write as text if asked (formulas). */
  formulaCells: number;
}

/** The run-all button as the core works it out. */
export interface RunAllState {
  shown: boolean;
  disabled: boolean;
  label: string;
}

export type DetectionMode = 'off' | 'service' | 'modelServer';

/** The fields of the detection settings window, as the core names them. */
export type DetectionField = 'mode' | 'serviceUrl' | 'serviceToken' | 'modelServerUrl' | 'model' | 'apiKey';

/** What the window sends: secrets typed in it ('' keeps the one kept). */
export interface DetectionForm {
  mode: DetectionMode;
  serviceUrl: string;
  serviceToken: string;
  modelServerUrl: string;
  model: string;
  apiKey: string;
}

/** The "Image Detection Settings" window as the core shows it. Secrets never travel. */
export interface DetectionSettingsWindow {
  mode: DetectionMode;
  serviceUrl: string;
  modelServerUrl: string;
  model: string;
  hasServiceToken: boolean;
  hasApiKey: boolean;
  /** Fields the environment sets, with what the window says of them. */
  setBy: Partial<Record<DetectionField, string>>;
  /** What is wrong with a field, or 'general'. */
  errors: Partial<Record<DetectionField | 'general', string>>;
  /** Why keys cannot be stored in the keyring; '' while they can. */
  keyringProblem: string;
  /** "Save" waits for leave to keep a key for this session only. */
  askSessionOnly: boolean;
  /** "Save" waits for the keyring, which may be asking the user to unlock it. */
  saving: boolean;
  /** What the window says once "Save" has waited for the keyring a while; '' otherwise. */
  keyringWait: string;
  testing: boolean;
  test: { connected: boolean; message: string } | null;
}

/** One lot the lot stickers propose, as the review lists it. */
export interface StickerLot {
  /** The sticker's number; null when the sticker could not be read. */
  lotNumber: string | null;
  photoCount: number;
  firstPhotoId: string;
  stickerPhotoId: string;
  /** What to look at before creating it, in the core's words. */
  problems: string[];
}

export interface StickerReview {
  lots: StickerLot[];
  photosScanned: number;
  trailingPhotos: number;
  unreadablePhotos: number;
  serviceProblem: string | null;
}

export type StickerScanPhase = '' | 'choosing' | 'reading' | 'askingService' | 'review';

/** The lot-sticker scan's window: shown while the phase is not empty. */
export interface StickerScan {
  phase: StickerScanPhase;
  done: number;
  total: number;
  serviceAvailable: boolean;
  leaveStickersInPool: boolean;
  review: StickerReview | null;
}
