// Local preferences of the Settings screen, kept as texts in the web view's local storage.

export type Theme = 'system' | 'light' | 'dark';

export interface LocalSettings {
  theme: Theme;
  thumbCacheMB: number;
  sendDiagnostics: boolean;
  startOnLoginEnabled: boolean;
}

export const DEFAULT_LOCAL_SETTINGS: Readonly<LocalSettings> = {
  theme: 'system',
  thumbCacheMB: 1024,
  sendDiagnostics: true,
  startOnLoginEnabled: true,
};

export const SETTINGS_KEYS = {
  theme: 'ql.settings.theme',
  thumbCacheMB: 'ql.settings.thumbCacheMB',
  sendDiagnostics: 'ql.settings.sendDiagnostics',
  startOnLoginEnabled: 'ql.settings.startOnLogin.enabled',
  // Copies of sendDiagnostics that the feedback dialog falls back on.
  feedbackIncludeLog: 'ql.settings.feedback.includeLog',
  attachRecentLogSnippets: 'ql.settings.attachRecentLogSnippets',
  includeSummary: 'ql.settings.feedback.includeSummary',
} as const;

type StorageSource = () => Storage;

const browserStorage: StorageSource = () => window.localStorage;

function readTheme(stored: string | null): Theme {
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system';
}

function readThumbCache(stored: string | null): number {
  if (stored === null || stored.trim() === '') return DEFAULT_LOCAL_SETTINGS.thumbCacheMB;
  const value = Number(stored);
  if (!Number.isFinite(value) || value <= 0) return DEFAULT_LOCAL_SETTINGS.thumbCacheMB;
  const whole = Math.round(value);
  // A fraction below one half would round to 0, which is no valid size.
  return whole > 0 ? whole : DEFAULT_LOCAL_SETTINGS.thumbCacheMB;
}

export function loadLocalSettings(storage: StorageSource = browserStorage): LocalSettings {
  try {
    const store = storage();
    const diagnosticsSource = [
      SETTINGS_KEYS.sendDiagnostics,
      SETTINGS_KEYS.feedbackIncludeLog,
      SETTINGS_KEYS.attachRecentLogSnippets,
    ]
      .map((key) => store.getItem(key))
      .find((stored) => stored !== null);
    const startOnLogin = store.getItem(SETTINGS_KEYS.startOnLoginEnabled);
    return {
      theme: readTheme(store.getItem(SETTINGS_KEYS.theme)),
      thumbCacheMB: readThumbCache(store.getItem(SETTINGS_KEYS.thumbCacheMB)),
      sendDiagnostics: diagnosticsSource === undefined ? true : diagnosticsSource === 'true',
      startOnLoginEnabled: startOnLogin === null ? true : startOnLogin === 'true',
    };
  } catch {
    return { ...DEFAULT_LOCAL_SETTINGS };
  }
}

// Writes every key, in a fixed order; the first failing write ends the save quietly.
export function saveLocalSettings(settings: LocalSettings, storage: StorageSource = browserStorage): void {
  const diagnostics = String(settings.sendDiagnostics);
  try {
    const store = storage();
    store.setItem(SETTINGS_KEYS.theme, settings.theme);
    store.setItem(SETTINGS_KEYS.thumbCacheMB, String(settings.thumbCacheMB));
    store.setItem(SETTINGS_KEYS.sendDiagnostics, diagnostics);
    store.setItem(SETTINGS_KEYS.startOnLoginEnabled, String(settings.startOnLoginEnabled));
    store.setItem(SETTINGS_KEYS.feedbackIncludeLog, diagnostics);
    store.setItem(SETTINGS_KEYS.attachRecentLogSnippets, diagnostics);
  } catch {
    // Storage full or disabled: the screen keeps showing the choice for this visit.
  }
}

export function loadIncludeSummary(storage: StorageSource = browserStorage): boolean {
  try {
    return storage().getItem(SETTINGS_KEYS.includeSummary) !== 'false';
  } catch {
    return true;
  }
}

export function saveIncludeSummary(include: boolean, storage: StorageSource = browserStorage): void {
  try {
    storage().setItem(SETTINGS_KEYS.includeSummary, String(include));
  } catch {
    // Ignored like every other storage write failure.
  }
}
