// The screens of the interface. The application menu's items carry the same words (but `signin`).
export const SCREEN_IDS = ['signin', 'queue', 'watches', 'settings', 'account', 'restore', 'feedback', 'about'] as const;

export type ScreenId = (typeof SCREEN_IDS)[number];

export function isScreenId(text: string): text is ScreenId {
  return (SCREEN_IDS as readonly string[]).includes(text);
}
