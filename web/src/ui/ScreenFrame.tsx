import type { ReactNode } from 'react';
import { pageColumnStyle, titleStyle } from './theme';

// The page column every screen sits in; the sign-in screen uses it without a title.
export function PageColumn({ children }: { children: ReactNode }) {
  return <div style={pageColumnStyle}>{children}</div>;
}

export function ScreenFrame({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div style={pageColumnStyle}>
      <h1 style={titleStyle}>{title}</h1>
      {children}
    </div>
  );
}
