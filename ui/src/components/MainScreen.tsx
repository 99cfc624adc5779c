import { closeHelp } from '../actions';
import { useViewState } from '../store';
import { CatalogedLotsPanel } from './CatalogedLotsPanel';
import { DownloadNotice } from './DownloadNotice';
import { ExportErrorBanner } from './ExportErrorBanner';
import { ExportProgressWindow } from './ExportProgressWindow';
import { Header } from './Header';
import { IntakeNoticeBanner } from './IntakeNoticeBanner';
import { SaveFailureBanner } from './SaveFailureBanner';
import { StoreNoticeBanner } from './StoreNoticeBanner';
import { ImagePoolPanel } from './ImagePoolPanel';
import { InstructionsWindow } from './InstructionsWindow';
import { StickerScanWindow } from './StickerScanWindow';

export function MainScreen() {
  const s = useViewState();
  const scanning = s.stickerScan.phase !== '';
  return (
    // The screen is the window: the header above, the body below it, and each
    // panel scrolls inside itself. Only a window too short for the panels'
    // least height scrolls the body, and then beneath the header, never under it.
    <div class="flex h-screen flex-col overflow-hidden bg-page font-sans text-ink">
      <Header state={s} inert={s.helpOpen || scanning} />
      <main inert={s.helpOpen || scanning} class="min-h-0 flex-1 overflow-y-auto">
        <div class="mx-auto flex h-full max-w-7xl flex-col gap-6 p-8">
          {s.exportError && <ExportErrorBanner message={s.exportError} />}
          {s.downloadNotice && (
            <DownloadNotice fileName={s.downloadNotice.fileName} folder={s.downloadNotice.folder} />
          )}
          {s.storeNotice && <StoreNoticeBanner notice={s.storeNotice} />}
          {s.saveFailure && <SaveFailureBanner failure={s.saveFailure} />}
          {s.intakeNotice && <IntakeNoticeBanner message={s.intakeNotice} />}
          <div class="grid grid-cols-1 gap-10 lg:min-h-[360px] lg:flex-1 lg:grid-cols-12 lg:grid-rows-[minmax(0,1fr)]">
            <ImagePoolPanel
              pool={s.pool}
              poolById={s.poolById}
              filteredPool={s.filteredPool}
              selectedIds={s.selectedIds}
              searchText={s.searchText}
              intakeBusy={s.intakeBusy}
            />
            <CatalogedLotsPanel
              lots={s.lots}
              lotOrder={s.lotOrder}
              selectionSize={s.selection.length}
              settings={s.settings}
              copiedColumn={s.copiedColumn}
              run={s.runAll}
            />
          </div>
        </div>
      </main>
      {s.helpOpen && s.exportPhase === '' && <InstructionsWindow onClose={closeHelp} />}
      {scanning && <StickerScanWindow scan={s.stickerScan} poolById={s.poolById} />}
      {s.exportPhase !== '' && (
        <ExportProgressWindow phase={s.exportPhase} percent={s.exportPercent} message={s.exportMessage} />
      )}
    </div>
  );
}
