import type { CSSProperties, ReactNode } from 'react';
import { cardGap, cardHeadingStyle, cardStyle } from './theme';

export interface CardProps {
  title?: string;
  children?: ReactNode;
  style?: CSSProperties;
}

export function Card({ title, children, style }: CardProps) {
  return (
    <section style={{ ...cardStyle, ...style }} aria-label={title}>
      {title !== undefined && <h2 style={cardHeadingStyle}>{title}</h2>}
      {children}
    </section>
  );
}

// Cards of one screen, 16 px apart.
export function CardStack({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: cardGap, ...style }}>{children}</div>
  );
}
