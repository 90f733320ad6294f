// The Restore screen's "Cloud tree" and "Selection" cards.
import { memo } from 'react';
import { RestoreCard } from '../ui/RestoreCard';
import { CloudTreeBox } from './CloudTreeBox';
import { keyLabel } from './selection';
import type { CloudTreeState } from './useCloudTree';

// Always-visible horizontal scroll bar for the tree box, also where scroll bars overlay content.
export const SCROLL_X_RULES = `
.ql-scroll-x { scrollbar-gutter: stable both-edges; }
.ql-scroll-x::-webkit-scrollbar { height: 12px; }
.ql-scroll-x::-webkit-scrollbar-thumb { background: rgba(0,0,0,0.25); border-radius: 8px; }
.ql-scroll-x::-webkit-scrollbar-track { background: rgba(0,0,0,0.06); border-radius: 8px; }
`;

export const CloudTreeCard = memo(function CloudTreeCard({ state }: { state: CloudTreeState }) {
  return (
    <RestoreCard title="Cloud tree">
      <div style={{ fontSize: 13, color: '#6b7280', marginBottom: 10 }}>
        Tip: select <b>sources</b> to select your entire account.
      </div>
      <CloudTreeBox state={state} />
    </RestoreCard>
  );
});

const SHOWN_KEYS = 5;

export const SelectionCard = memo(function SelectionCard({ state }: { state: CloudTreeState }) {
  const keys = state.selected;
  const shown = state.showAll ? keys : keys.slice(0, SHOWN_KEYS);
  return (
    <RestoreCard title="Selection">
      <div style={{ fontSize: 14 }}>
        {keys.length === 0 ? (
          <i>No items selected.</i>
        ) : (
          <>
            <div style={{ marginBottom: 6 }}>
              Selected: <b>{keys.length}</b> item{keys.length === 1 ? '' : 's'}
            </div>
            <ul style={{ margin: 0, paddingLeft: 18, display: 'flex', flexDirection: 'column', gap: 2 }}>
              {shown.map((key) => {
                const label = keyLabel(key);
                return (
                  <li key={key}>
                    <b>{label.kind}:</b> {label.name}
                  </li>
                );
              })}
            </ul>
            {!state.showAll && keys.length > SHOWN_KEYS && (
              <div style={{ color: '#555', marginTop: 4 }}>…and {keys.length - SHOWN_KEYS} more</div>
            )}
            {keys.length > SHOWN_KEYS && (
              <button
                type="button"
                onClick={() => state.setShowAll(!state.showAll)}
                style={{
                  border: 'none',
                  background: 'none',
                  color: '#555',
                  textDecoration: 'underline',
                  cursor: 'pointer',
                  marginTop: 6,
                  padding: 0,
                  font: 'inherit',
                }}
              >
                {state.showAll ? 'Show less' : 'Show all'}
              </button>
            )}
          </>
        )}
      </div>
    </RestoreCard>
  );
});
