import { closeHelp } from '../actions';
import { useViewState, type ViewState } from '../store';
import { CatalogedLotsPanel } from './CatalogedLotsPanel';
import { DetectionSettingsWindow } from './DetectionSettingsWindow';
import { DownloadNotice } from './DownloadNotice';
import { ExportCheckWindow } from './ExportCheckWindow';
import { ExportErrorBanner } from './ExportErrorBanner';
import { ExportProgressWindow } from './ExportProgressWindow';
import { Header } from './Header';
import { IntakeNoticeBanner } from './IntakeNoticeBanner';
import { NoticeBanner } from './NoticeBanner';
import { SaveFailureBanner } from './SaveFailureBanner';
import { StoreNoticeBanner } from './StoreNoticeBanner';
import { ImagePoolPanel } from './ImagePoolPanel';
import { InstructionsWindow } from './InstructionsWindow';
import { StickerScanWindow } from './StickerScanWindow';

const hasNotice = (s: ViewState) =>
  !!(s.exportError || s.downloadNotice || s.storeNotice || s.saveFailure || s.intakeNotice || s.notices.length > 0);

export function MainScreen() {
  const s = useViewState();
  const scanning = s.stickerScan.phase !== '';
  // Behind a window (help, the check before export, an export's progress,
  // the sticker scan or the detection settings) the screen takes no input: a
  // key there must not reach "Start New Batch" under an export.
  const covered = s.helpOpen || !!s.exportCheck || !!s.detectionSettings || s.exportPhase !== '' || scanning;
  return (
    // The screen is the window: the header above, the body below it, and each
    // panel scrolls inside itself. Only a window too short for the panels'
    // least height scrolls the body, and then beneath the header, never under it.
    <div class="flex h-screen flex-col overflow-hidden bg-page font-sans text-ink">
      <Header state={s} inert={covered} />
      <main inert={covered} class="min-h-0 flex-1 overflow-y-auto">
        <div class="mx-auto flex h-full max-w-7xl flex-col gap-6 px-4 py-8 short:gap-3 short:py-5 xl:px-8">
          {/* The notices, one line each, stacked in one place above the panels. */}
          {hasNotice(s) && (
            <div data-testid="notices" class="flex flex-col gap-2">
              {s.exportError && <ExportErrorBanner message={s.exportError} />}
              {s.downloadNotice && (
                <DownloadNotice
                  fileName={s.downloadNotice.fileName}
                  folder={s.downloadNotice.folder}
                  notes={s.downloadNotice.notes}
                />
              )}
              {s.storeNotice && <StoreNoticeBanner notice={s.storeNotice} />}
              {s.saveFailure && <SaveFailureBanner failure={s.saveFailure} />}
              {s.notices.map((notice) => (
                <NoticeBanner key={notice.kind} notice={notice} />
              ))}
              {s.intakeNotice && <IntakeNoticeBanner message={s.intakeNotice} />}
            </div>
          )}
          <div class="grid grid-cols-1 gap-6 lg:min-h-[360px] lg:flex-1 lg:grid-cols-12 lg:grid-rows-[minmax(0,1fr)] xl:gap-10">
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
      {s.exportCheck && s.exportPhase === '' && <ExportCheckWindow check={s.exportCheck} />}
      {s.detectionSettings && s.exportPhase === '' && !s.helpOpen && !s.exportCheck && !scanning && (
        <DetectionSettingsWindow window={s.detectionSettings} />
      )}
      {scanning && <StickerScanWindow scan={s.stickerScan} poolById={s.poolById} />}
      {s.exportPhase !== '' && (
        <ExportProgressWindow phase={s.exportPhase} percent={s.exportPercent} message={s.exportMessage} />
      )}
    </div>
  );
}
