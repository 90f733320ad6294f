import type { CSSProperties, ReactNode, Ref } from 'react';
import { cardHeadingStyle, cardStyle } from './theme';

// A card of the Restore screen: the shared card, with 10 px under its heading.
export function RestoreCard({
  title,
  children,
  style,
  headingRef,
}: {
  title: string;
  children?: ReactNode;
  style?: CSSProperties;
  // For a screen that gives its card's heading the focus.
  headingRef?: Ref<HTMLHeadingElement>;
}) {
  return (
    <section aria-label={title} style={{ ...cardStyle, minWidth: 0, ...style }}>
      <h2 ref={headingRef} style={{ ...cardHeadingStyle, marginBottom: 10 }}>
        {title}
      </h2>
      {children}
    </section>
  );
}
