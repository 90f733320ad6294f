import type { CSSProperties, ReactNode } from 'react';
import { captionStyle } from './theme';

export function Caption({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return <div style={{ ...captionStyle, ...style }}>{children}</div>;
}
