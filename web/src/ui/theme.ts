// The shared look. The pages carry no style sheet: every component takes its look from here.
import type { CSSProperties } from 'react';

export const colors = {
  ink: '#111827',
  white: '#FFFFFF',
  border: '#D1D5DB',
  caption: '#6b7280',
  label: '#374151',
  muted: '#4b5563',
  errorRed: '#DC2626',
  errorBoxText: '#991B1B',
  errorBoxBackground: '#FEF2F2',
  errorBoxBorder: 'rgba(153,27,27,0.25)',
  cardBorder: 'rgba(0,0,0,0.08)',
  info: '#1D4ED8',
} as const;

// The interface reads in the desktop's own sans-serif face, as native windows do.
export const uiFont = 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif';

export const monoFont = 'ui-monospace, SFMono-Regular, Menlo, monospace';

export const pageMaxWidth = 1100;
export const cardGap = 16;
export const titleGap = 12;

export const pageColumnStyle: CSSProperties = {
  maxWidth: pageMaxWidth,
  margin: '0 auto',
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
  boxShadow: '0 8px 24px rgba(0,0,0,0.08)',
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
