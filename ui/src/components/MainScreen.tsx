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

export function MainScreen() {
  const s = useViewState();
  return (
    <div class="min-h-screen bg-page font-sans text-ink">
      <Header state={s} />
      <main class="mx-auto flex max-w-7xl flex-col gap-6 p-8">
        {s.exportError && <ExportErrorBanner message={s.exportError} />}
        {s.downloadNotice && (
          <DownloadNotice fileName={s.downloadNotice.fileName} folder={s.downloadNotice.folder} />
        )}
        {s.storeNotice && <StoreNoticeBanner notice={s.storeNotice} />}
        {s.saveFailure && <SaveFailureBanner failure={s.saveFailure} />}
        {s.intakeNotice && <IntakeNoticeBanner message={s.intakeNotice} />}
        <div class="grid grid-cols-1 gap-10 lg:grid-cols-12">
          <ImagePoolPanel
            pool={s.pool}
            poolById={s.poolById}
            filteredPool={s.filteredPool}
            selectedIds={s.selectedIds}
            searchText={s.searchText}
          />
          <CatalogedLotsPanel
            lots={s.lots}
            selectionSize={s.selection.length}
            settings={s.settings}
            copiedColumn={s.copiedColumn}
            run={s.runAll}
          />
        </div>
      </main>
      {s.exportPhase !== '' && (
        <ExportProgressWindow phase={s.exportPhase} percent={s.exportPercent} message={s.exportMessage} />
      )}
    </div>
  );
}
