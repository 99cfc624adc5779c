import { useViewState } from '../store';
import { CatalogedLotsPanel } from './CatalogedLotsPanel';
import { ExportErrorBanner } from './ExportErrorBanner';
import { Header } from './Header';
import { IntakeNoticeBanner } from './IntakeNoticeBanner';
import { StoreNoticeBanner } from './StoreNoticeBanner';
import { ImagePoolPanel } from './ImagePoolPanel';

export function MainScreen() {
  const s = useViewState();
  return (
    <div class="min-h-screen bg-page font-sans text-ink">
      <Header state={s} />
      <main class="mx-auto flex max-w-7xl flex-col gap-6 p-8">
        {s.exportError && <ExportErrorBanner message={s.exportError} />}
        {s.storeNotice && <StoreNoticeBanner message={s.storeNotice} />}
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
    </div>
  );
}
