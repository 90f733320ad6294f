import { memo, useMemo, type CSSProperties } from 'react';
import { pillColours, pillText } from './queueRules';

const pillBase: CSSProperties = {
  display: 'inline-block',
  borderRadius: 9999,
  fontSize: 12,
  fontWeight: 600,
  lineHeight: '18px',
  padding: '2px 10px',
  whiteSpace: 'nowrap',
};

export const StatusPill = memo(function StatusPill({ status }: { status: string }) {
  const style = useMemo<CSSProperties>(() => {
    const colours = pillColours(status);
    return { ...pillBase, border: `1px solid ${colours.border}`, background: colours.background, color: colours.text };
  }, [status]);
  return <span style={style}>{pillText(status)}</span>;
});
