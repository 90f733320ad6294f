import { describe, expect, it } from 'vitest';
import { folderKey, keepSelection, normalizePickedPath, selectedFolders } from './folderRules';

describe('normalizePickedPath', () => {
  it.each([
    ['C:\\Users\\me\\Pictures', 'C:/Users/me/Pictures'],
    ['D:\\', 'D:/'],
    ['E:', 'E:/'],
    ['E:/', 'E:/'],
    ['e:\\', 'e:/'],
    ['"C:\\My Photos"', 'C:/My Photos'],
    ['""D:\\a"b""', 'D:/a"b'],
    ['  "F:\\x\\"  ', 'F:/x/'],
    ['\\\\server\\share\\photos', '//server/share/photos'],
    ['C:\\Pictures\\', 'C:/Pictures/'],
    ['C://', 'C://'],
    ['AB:', 'AB:'],
    ['/home/me', '/home/me'],
    ['', ''],
  ])('%j gives %j', (picked, expected) => {
    expect(normalizePickedPath(picked)).toBe(expected);
  });

  it('treats nothing as the empty text', () => {
    expect(normalizePickedPath(null)).toBe('');
    expect(normalizePickedPath(undefined)).toBe('');
  });
});

describe('row keys and selection', () => {
  const photos = { path: 'E:/photos', recursive: true };
  const photosFlat = { path: 'E:/photos', recursive: false };

  it('tells a recursive listing from a flat one of the same path', () => {
    expect(folderKey(photos)).toBe('E:/photos::1');
    expect(folderKey(photosFlat)).toBe('E:/photos::0');
  });

  it('keeps only ticked keys of rows still listed', () => {
    const selection = { 'E:/photos::1': true, 'E:/photos::0': false, 'F:/gone::1': true };
    expect(keepSelection(selection, [photos, photosFlat])).toEqual({ 'E:/photos::1': true });
    expect(keepSelection(selection, [])).toEqual({});
  });

  it('picks selected rows in list order', () => {
    const other = { path: 'A:/x', recursive: true };
    const selection = { 'A:/x::1': true, 'E:/photos::0': true };
    expect(selectedFolders([photosFlat, photos, other], selection)).toEqual([photosFlat, other]);
  });
});
