import type { ReactNode } from 'react';
import { colors } from '../../ui/theme';

// A labelled row of a card: a 180 px label column and the value beside it.
export function FieldRow({ label, htmlFor, children }: { label: string; htmlFor?: string; children?: ReactNode }) {
  const labelStyle = { width: 180, flex: '0 0 180px', fontSize: 13, color: colors.caption };
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
      {htmlFor ? (
        <label htmlFor={htmlFor} style={labelStyle}>
          {label}
        </label>
      ) : (
        <div style={labelStyle}>{label}</div>
      )}
      <div style={{ flex: 1, minWidth: 0 }}>{children}</div>
    </div>
  );
}
