// Intents as plain module functions, so components (tiles, cards) get the
// same function on every render and memoization holds.

import { send } from './bridge';
import type { CopyMode, DetectionForm, LotChanges, NamingPattern } from './types';

export const setSearchText = (text: string) => send({ op: 'setSearchText', text });
export const openHelp = () => send({ op: 'setHelpOpen', open: true });
export const closeHelp = () => send({ op: 'setHelpOpen', open: false });
export const setConfirmingReset = (on: boolean) => send({ op: 'setConfirmingReset', on });
export const dismissExportError = () => send({ op: 'dismissExportError' });
export const recoverStore = (fromBackup: boolean) => send({ op: 'recoverStore', fromBackup });
export const retryRestore = () => send({ op: 'retryRestore' });
export const dismissNotice = (kind: string) => send({ op: 'dismissNotice', kind });
export const dismissIntakeNotice = () => send({ op: 'dismissIntakeNotice' });
export const uploadToLot = (lotId: string) => send({ op: 'uploadToLot', lotId });
export const bulkUpload = () => send({ op: 'bulkUpload' });
export const resetBatch = () => send({ op: 'resetBatch' });
export const setOptimizeExport = (on: boolean) => send({ op: 'setOptimizeExport', on });
export const exportArchive = () => send({ op: 'exportArchive' });
export const copyToClipboard = (mode: CopyMode) => send({ op: 'copyToClipboard', mode });
export const downloadCsv = () => send({ op: 'downloadCsv' });
export const answerExportCheck = (exportAnyway: boolean, formulasAsText = false) =>
  send({ op: 'answerExportCheck', exportAnyway, formulasAsText });
export const showInFolder = () => send({ op: 'showInFolder' });
export const dismissDownloadNotice = () => send({ op: 'dismissDownloadNotice' });
export const clickPoolImage = (id: string) => send({ op: 'clickPoolImage', id });
export const clearSelection = () => send({ op: 'clearSelection' });
export const createLotFromSelection = () => send({ op: 'createLotFromSelection' });
export const setStartingLot = (text: string) => send({ op: 'setStartingLot', text });
export const setSellerCode = (text: string) => send({ op: 'setSellerCode', text });
export const setNamingPattern = (pattern: NamingPattern) => send({ op: 'setNamingPattern', pattern });
export const runDetectionOnAll = () => send({ op: 'runDetectionOnAll' });
export const updateLot = (id: string, changes: LotChanges) => send({ op: 'updateLot', id, changes });
export const deleteLot = (id: string) => send({ op: 'deleteLot', id });
export const removeImage = (lotId: string, imageId: string) => send({ op: 'removeImage', lotId, imageId });
export const addSelectedPoolImages = (lotId: string) => send({ op: 'addSelectedPoolImages', lotId });
export const runDetection = (id: string) => send({ op: 'runDetection', id });
export const openDetectionSettings = () => send({ op: 'openDetectionSettings' });
export const closeDetectionSettings = () => send({ op: 'closeDetectionSettings' });
export const saveDetectionSettings = (settings: DetectionForm, sessionOnly: boolean) =>
  send({ op: 'saveDetectionSettings', settings, sessionOnly });
export const testDetectionConnection = (settings: DetectionForm) =>
  send({ op: 'testDetectionConnection', settings });
export const forgetDetectionSecret = (secret: 'serviceToken' | 'apiKey') =>
  send({ op: 'forgetDetectionSecret', secret });
export const groupByStickers = () => send({ op: 'groupByStickers' });
export const startStickerScan = (readPrintedNumbers: boolean) =>
  send({ op: 'startStickerScan', readPrintedNumbers });
export const cancelStickerScan = () => send({ op: 'cancelStickerScan' });
export const setLeaveStickersInPool = (on: boolean) => send({ op: 'setLeaveStickersInPool', on });
export const createStickerLots = () => send({ op: 'createStickerLots' });
export const undo = () => send({ op: 'undo' });
export const redo = () => send({ op: 'redo' });
export const endTyping = () => send({ op: 'endTyping' });
export const removePoolImages = (ids: string[]) => send({ op: 'removePoolImages', ids });
