import type { CSSProperties, ReactNode } from 'react';
import { errorBoxStyle } from './theme';

export function ErrorBox({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div role="alert" style={{ ...errorBoxStyle, ...style }}>
      {children}
    </div>
  );
}
