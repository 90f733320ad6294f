// Rules of the watched file types editor.

export const MAX_EXTENSION_LENGTH = 16;

export const SUGGESTED_FILE_TYPES: readonly string[] = [
  '.jpg', '.jpeg', '.png', '.tif', '.tiff', '.gif', '.bmp', '.webp', '.heic', '.cr2', '.cr3',
  '.nef', '.arw', '.orf', '.rw2', '.raf', '.srw', '.dng', '.psd', '.psb', '.ai', '.eps',
];

// Lower-cased, dotted and at most 16 characters; null when nothing is left.
export function normalizeExtension(text: string): string | null {
  let ext = text.trim().toLowerCase();
  if (!ext) return null;
  if (!ext.startsWith('.')) ext = '.' + ext;
  return ext.length > MAX_EXTENSION_LENGTH ? ext.slice(0, MAX_EXTENSION_LENGTH) : ext;
}

export function availableSuggestions(enabled: readonly string[]): string[] {
  const taken = new Set(enabled.map((ext) => ext.toLowerCase()));
  return SUGGESTED_FILE_TYPES.filter((ext) => !taken.has(ext));
}

export function withExtension(enabled: readonly string[], ext: string): string[] {
  return enabled.includes(ext) ? [...enabled] : [...enabled, ext];
}

export function withoutExtension(enabled: readonly string[], ext: string): string[] {
  return enabled.filter((entry) => entry !== ext);
}

// What a save sends: every entry normalised, empties and repeats dropped, first one kept.
export function listToSave(enabled: readonly string[]): string[] {
  const seen = new Set<string>();
  const list: string[] = [];
  for (const entry of enabled) {
    const ext = normalizeExtension(entry);
    if (ext === null || seen.has(ext)) continue;
    seen.add(ext);
    list.push(ext);
  }
  return list;
}
