import { describe, expect, it } from 'vitest';
import {
  SUGGESTED_FILE_TYPES, availableSuggestions, listToSave, normalizeExtension, withExtension, withoutExtension,
} from './fileTypes';

describe('normalizeExtension', () => {
  it.each([
    ['JPG', '.jpg'],
    [' .Tiff ', '.tiff'],
    ['Pxn', '.pxn'],
    ['abcdefghijklmnop', '.abcdefghijklmno'],
    ['.abcdefghijklmnopq', '.abcdefghijklmno'],
    ['.abcdefghijklmno', '.abcdefghijklmno'],
    ['.', '.'],
    ['', null],
    ['   ', null],
  ])('%j gives %j', (text, expected) => {
    expect(normalizeExtension(text)).toBe(expected);
  });
});

describe('the list a save sends', () => {
  it.each([
    [['.JPG', '.jpg', 'tif'], ['.jpg', '.tif']],
    [['png', ' ', '.PNG', '.raw'], ['.png', '.raw']],
    [[], []],
  ])('%j sends %j', (enabled, expected) => {
    expect(listToSave(enabled)).toEqual(expected);
  });
});

describe('suggestions and edits', () => {
  it('offers the 22 suggestions in order, hiding enabled ones whatever their case', () => {
    expect(SUGGESTED_FILE_TYPES).toHaveLength(22);
    expect(availableSuggestions([])).toEqual(SUGGESTED_FILE_TYPES);
    const left = availableSuggestions(['.JPG', '.eps', '.custom']);
    expect(left).not.toContain('.jpg');
    expect(left).not.toContain('.eps');
    expect(left[0]).toBe('.jpeg');
    expect(left).toHaveLength(20);
    expect(availableSuggestions(SUGGESTED_FILE_TYPES)).toEqual([]);
  });

  it('appends only texts not already listed exactly, and removes every copy', () => {
    expect(withExtension(['.png'], '.png')).toEqual(['.png']);
    expect(withExtension(['.PNG'], '.png')).toEqual(['.PNG', '.png']);
    expect(withoutExtension(['.a', '.b', '.a'], '.a')).toEqual(['.b']);
  });
});
