import { describe, expect, it } from 'vitest';
import startingLot from '../../protocol/cases/starting_lot.json';
import estimateText from '../../protocol/cases/estimate_text.json';
import { estimateFromText, startingLotFromText, startingLotShown } from './fieldReadings';

// The same cases the core's tests read, so the field shows what the core stores.
describe('field readings shared with the core', () => {
  it.each(startingLot.cases)('Start Lot "$text" reads $value', ({ text, value }) => {
    expect(startingLotFromText(text)).toBe(value);
  });
  it.each(estimateText.cases)('estimate "$text" reads $value', ({ text, value }) => {
    expect(estimateFromText(text)).toBe(value);
  });
});

// Keys typed one at a time into the Start Lot field: what it shows after each.
describe('the Start Lot field while typing', () => {
  it.each([
    { keys: ['-', '-3'], shown: ['-', '1'] },
    { keys: ['1', '12', '12.', '12.7'], shown: ['1', '12', '12.', '12'] },
    { keys: ['7', '7.', '7.9'], shown: ['7', '7.', '7'] },
    { keys: [''], shown: ['1'] },
    { keys: ['0'], shown: ['1'] },
    { keys: ['+', '+5'], shown: ['+', '5'] },
    { keys: ['12a'], shown: ['12'] },
    { keys: ['-3.'], shown: ['1'] },
  ])('$keys shows $shown', ({ keys, shown }) => {
    expect(keys.map(startingLotShown)).toEqual(shown);
  });
});
