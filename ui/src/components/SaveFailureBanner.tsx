import type { SaveFailure } from '../types';
import { AlertBanner } from './AlertBanner';

// No "Dismiss": it goes by itself once a save lands, and until then the user
// must know their latest work exists only in memory.
export function SaveFailureBanner({ failure }: { failure: SaveFailure }) {
  return <AlertBanner title="Changes not saved" message={failure.advice} testId="save-failure" />;
}
