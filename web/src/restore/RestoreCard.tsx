import type { CSSProperties, ReactNode } from 'react';
import { cardHeadingStyle, cardStyle } from '../ui/theme';

// A card of the Restore screen: the shared card, with 10 px under its heading.
export function RestoreCard({ title, children, style }: { title: string; children?: ReactNode; style?: CSSProperties }) {
  return (
    <section aria-label={title} style={{ ...cardStyle, minWidth: 0, ...style }}>
      <h2 style={{ ...cardHeadingStyle, marginBottom: 10 }}>{title}</h2>
      {children}
    </section>
  );
}
