import { describe, expect, it } from 'vitest';
import startingLot from '../../protocol/cases/starting_lot.json';
import estimateText from '../../protocol/cases/estimate_text.json';
import { estimateFromText, startingLotFromText } from './fieldReadings';

// The same cases the core's tests read, so the field shows what the core stores.
describe('field readings shared with the core', () => {
  it.each(startingLot.cases)('Start Lot "$text" reads $value', ({ text, value }) => {
    expect(startingLotFromText(text)).toBe(value);
  });
  it.each(estimateText.cases)('estimate "$text" reads $value', ({ text, value }) => {
    expect(estimateFromText(text)).toBe(value);
  });
});
