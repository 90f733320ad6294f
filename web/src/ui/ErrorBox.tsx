import type { CSSProperties, ReactNode } from 'react';
import { errorBoxStyle, errorTextStyle } from './theme';

export function ErrorBox({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div role="alert" style={{ ...errorBoxStyle, ...style }}>
      {children}
    </div>
  );
}

// The red line of a card.
export function ErrorLine({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div role="alert" style={{ ...errorTextStyle, ...style }}>
      {children}
    </div>
  );
}
