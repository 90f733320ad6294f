import { describe, expect, it } from 'vitest';
import {
  DEFAULT_LOCAL_SETTINGS, loadIncludeSummary, loadLocalSettings, saveIncludeSummary, saveLocalSettings,
  type LocalSettings,
} from './localSettings';

class MemoryStorage {
  readonly store = new Map<string, string>();
  readonly writes: string[] = [];
  failOn: string | null = null;
  constructor(entries: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(entries)) this.store.set(key, value);
  }
  getItem(key: string): string | null {
    return this.store.has(key) ? (this.store.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    if (key === this.failOn) throw new Error('QuotaExceededError');
    this.writes.push(key);
    this.store.set(key, value);
  }
}

const source = (storage: MemoryStorage) => () => storage as unknown as Storage;
const unreadable = (): Storage => {
  throw new Error('SecurityError');
};

describe('loadLocalSettings', () => {
  it.each<[string, Record<string, string>, Partial<LocalSettings>]>([
    ['empty storage', {}, {}],
    ['a valid theme', { 'ql.settings.theme': 'dark' }, { theme: 'dark' }],
    ['an unknown theme', { 'ql.settings.theme': 'solarized' }, { theme: 'system' }],
    ['a theme in capitals', { 'ql.settings.theme': 'Light' }, { theme: 'system' }],
    ['12.6 MB', { 'ql.settings.thumbCacheMB': '12.6' }, { thumbCacheMB: 13 }],
    ['a size that is no number', { 'ql.settings.thumbCacheMB': 'lots' }, { thumbCacheMB: 1024 }],
    ['a size of 0', { 'ql.settings.thumbCacheMB': '0' }, { thumbCacheMB: 1024 }],
    ['a negative size', { 'ql.settings.thumbCacheMB': '-5' }, { thumbCacheMB: 1024 }],
    ['an empty size', { 'ql.settings.thumbCacheMB': '' }, { thumbCacheMB: 1024 }],
    ['a size that rounds to 0', { 'ql.settings.thumbCacheMB': '0.3' }, { thumbCacheMB: 1024 }],
    ['an infinite size', { 'ql.settings.thumbCacheMB': 'Infinity' }, { thumbCacheMB: 1024 }],
    ['only attachRecentLogSnippets "false"', { 'ql.settings.attachRecentLogSnippets': 'false' }, { sendDiagnostics: false }],
    [
      'sendDiagnostics before its mirrors',
      { 'ql.settings.sendDiagnostics': 'true', 'ql.settings.feedback.includeLog': 'false' },
      { sendDiagnostics: true },
    ],
    [
      'an empty sendDiagnostics, which still decides',
      { 'ql.settings.sendDiagnostics': '', 'ql.settings.attachRecentLogSnippets': 'true' },
      { sendDiagnostics: false },
    ],
    ['includeLog before attachRecentLogSnippets', {
      'ql.settings.feedback.includeLog': 'false', 'ql.settings.attachRecentLogSnippets': 'true',
    }, { sendDiagnostics: false }],
    ['start on login off', { 'ql.settings.startOnLogin.enabled': 'false' }, { startOnLoginEnabled: false }],
    ['start on login not "true"', { 'ql.settings.startOnLogin.enabled': 'yes' }, { startOnLoginEnabled: false }],
  ])('%s', (_name, stored, expected) => {
    expect(loadLocalSettings(source(new MemoryStorage(stored)))).toEqual({ ...DEFAULT_LOCAL_SETTINGS, ...expected });
  });

  it('gives the defaults when storage cannot be read', () => {
    expect(loadLocalSettings(unreadable)).toEqual(DEFAULT_LOCAL_SETTINGS);
  });
});

describe('saveLocalSettings', () => {
  const settings: LocalSettings = { theme: 'light', thumbCacheMB: 13, sendDiagnostics: false, startOnLoginEnabled: true };

  it('writes all six keys in order, mirrors equal to sendDiagnostics', () => {
    const storage = new MemoryStorage();
    saveLocalSettings(settings, source(storage));
    expect(storage.writes).toEqual([
      'ql.settings.theme',
      'ql.settings.thumbCacheMB',
      'ql.settings.sendDiagnostics',
      'ql.settings.startOnLogin.enabled',
      'ql.settings.feedback.includeLog',
      'ql.settings.attachRecentLogSnippets',
    ]);
    expect(Object.fromEntries(storage.store)).toEqual({
      'ql.settings.theme': 'light',
      'ql.settings.thumbCacheMB': '13',
      'ql.settings.sendDiagnostics': 'false',
      'ql.settings.startOnLogin.enabled': 'true',
      'ql.settings.feedback.includeLog': 'false',
      'ql.settings.attachRecentLogSnippets': 'false',
    });
  });

  it('round-trips what it wrote', () => {
    const storage = new MemoryStorage({ 'ql.settings.thumbCacheMB': '12.6' });
    saveLocalSettings(loadLocalSettings(source(storage)), source(storage));
    expect(storage.getItem('ql.settings.thumbCacheMB')).toBe('13');
    expect(loadLocalSettings(source(storage))).toEqual({ ...DEFAULT_LOCAL_SETTINGS, thumbCacheMB: 13 });
  });

  it('stops quietly at a failing write, keeping the later keys as they were', () => {
    const storage = new MemoryStorage({ 'ql.settings.feedback.includeLog': 'true' });
    storage.failOn = 'ql.settings.startOnLogin.enabled';
    expect(() => saveLocalSettings(settings, source(storage))).not.toThrow();
    expect(storage.writes).toEqual(['ql.settings.theme', 'ql.settings.thumbCacheMB', 'ql.settings.sendDiagnostics']);
    expect(storage.getItem('ql.settings.feedback.includeLog')).toBe('true');
    expect(() => saveLocalSettings(settings, unreadable)).not.toThrow();
  });
});

describe('include-summary choice', () => {
  it.each([
    [undefined, true],
    ['true', true],
    ['false', false],
    ['no', true],
  ])('stored %j reads %s', (stored, expected) => {
    const storage = new MemoryStorage(stored === undefined ? {} : { 'ql.settings.feedback.includeSummary': stored });
    expect(loadIncludeSummary(source(storage))).toBe(expected);
  });

  it('reads true from unreadable storage and stores texts', () => {
    expect(loadIncludeSummary(unreadable)).toBe(true);
    const storage = new MemoryStorage();
    saveIncludeSummary(false, source(storage));
    expect(storage.getItem('ql.settings.feedback.includeSummary')).toBe('false');
    expect(() => saveIncludeSummary(true, unreadable)).not.toThrow();
  });
});
