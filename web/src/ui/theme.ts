// The shared look. The pages carry no style sheet: every component takes its look from here.
import type { CSSProperties } from 'react';

// Every colour the interface draws with, by hue and shade; screens pick from here (or from
// `colors` below, which names what a colour is for) instead of writing colour values.
export const palette = {
  white: '#ffffff',
  gray50: '#f9fafb',
  gray100: '#f3f4f6',
  gray200: '#e5e7eb',
  gray300: '#d1d5db',
  gray500: '#6b7280',
  gray600: '#4b5563',
  gray700: '#374151',
  gray900: '#111827',
  neutral600: '#555555',
  red50: '#fef2f2',
  red100: '#fee2e2',
  red300: '#fca5a5',
  red600: '#dc2626',
  red700: '#b91c1c',
  red800: '#991b1b',
  red900: '#7f1d1d',
  amber50: '#fffbeb',
  amber100: '#fef3c7',
  amber500: '#f59e0b',
  amber600: '#d97706',
  amber700: '#b45309',
  amber800: '#92400e',
  sky100: '#e0f2fe',
  blue200: '#bfdbfe',
  blue300: '#93c5fd',
  blue400: '#60a5fa',
  blue700: '#1d4ed8',
  blue900: '#1e3a8a',
  green100: '#dcfce7',
  green300: '#86efac',
  green500: '#22c55e',
  green600: '#16a34a',
  green700: '#15803d',
  green900: '#14532d',
  emerald700: '#047857',
  violet300: '#c4b5fd',
  violet400: '#a78bfa',
  // The update banner and notice card.
  wine: '#7a1220',
  navy: '#123b5a',
  olive: '#5b4a17',
  // Veils and tints over other colours.
  whiteTint: 'rgba(255,255,255,0.18)',
  whiteLine: 'rgba(255,255,255,0.6)',
  shade6: 'rgba(0,0,0,0.06)',
  shade8: 'rgba(0,0,0,0.08)',
  shade25: 'rgba(0,0,0,0.25)',
  shade35: 'rgba(0,0,0,0.35)',
  errorTint: 'rgba(153,27,27,0.25)',
} as const;

export const colors = {
  ink: palette.gray900,
  white: palette.white,
  border: palette.gray300,
  caption: palette.gray500,
  label: palette.gray700,
  muted: palette.gray600,
  errorRed: palette.red600,
  errorText: palette.red700,
  errorBoxText: palette.red800,
  errorBoxBackground: palette.red50,
  errorBoxBorder: palette.errorTint,
  cardBorder: palette.shade8,
  rule: palette.gray200,
  info: palette.blue700,
} as const;

// The interface reads in the desktop's own sans-serif face, as native windows do.
export const uiFont = 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif';

export const monoFont = 'ui-monospace, SFMono-Regular, Menlo, monospace';

export const pageMaxWidth = 1100;
export const cardGap = 16;
export const titleGap = 12;

// The column keeps its distance from the menu bar above and the window's edge below.
export const pageColumnStyle: CSSProperties = {
  maxWidth: pageMaxWidth,
  margin: '0 auto',
  padding: '20px 0 32px',
};

export const titleStyle: CSSProperties = {
  fontSize: 22,
  fontWeight: 700,
  margin: `0 0 ${titleGap}px 0`,
};

export const cardStyle: CSSProperties = {
  background: colors.white,
  border: `1px solid ${colors.cardBorder}`,
  borderRadius: 14,
  padding: 20,
  boxShadow: `0 8px 24px ${palette.shade8}`,
};

export const cardHeadingStyle: CSSProperties = {
  fontSize: 18,
  fontWeight: 600,
  margin: '0 0 12px 0',
};

const buttonBase: CSSProperties = {
  borderRadius: 8,
  padding: '8px 12px',
  cursor: 'pointer',
  font: 'inherit',
};

export const primaryButtonStyle: CSSProperties = {
  ...buttonBase,
  background: colors.ink,
  color: colors.white,
  border: 'none',
};

export const secondaryButtonStyle: CSSProperties = {
  ...buttonBase,
  background: colors.white,
  color: colors.ink,
  border: `1px solid ${colors.border}`,
};

export const defaultDisabledOpacity = 0.6;

export const textFieldStyle: CSSProperties = {
  border: `1px solid ${colors.border}`,
  borderRadius: 8,
  padding: '6px 10px',
  boxSizing: 'border-box',
  font: 'inherit',
};

// Watched Folders, Queue and Settings use the compact field.
export const compactTextFieldStyle: CSSProperties = {
  ...textFieldStyle,
  height: 36,
  fontSize: 14,
};

export const errorBoxStyle: CSSProperties = {
  fontSize: 13,
  color: colors.errorBoxText,
  background: colors.errorBoxBackground,
  border: `1px solid ${colors.errorBoxBorder}`,
  borderRadius: 8,
  padding: '8px 12px',
};

export const captionStyle: CSSProperties = {
  color: colors.caption,
  fontSize: 12,
};

// Read out by a screen reader, not drawn: for what the screen shows in another form already.
export const visuallyHidden: CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  margin: -1,
  padding: 0,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
  border: 0,
};
