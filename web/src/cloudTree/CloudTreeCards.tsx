import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { consoleLine } from '../shared/logRing';
import { useLatestLoad } from '../shared/useLatestLoad';
import { RestoreCard } from '../ui/RestoreCard';
import { CloudTreeBox } from './CloudTreeBox';
import { keyLabel, restoreTree, selectedKeys, toggleKey, type DirNode, type Selection } from './treeModel';

export interface CloudTreeState {
  tree: DirNode | null;
  // The root's name once the tree has loaded, else none.
  rootName: string | null;
  // Why the tree could not be loaded, once its load has failed; else none.
  loadError: string | null;
  expanded: ReadonlySet<string>;
  toggleExpanded: (treePath: string) => void;
  selection: Selection;
  toggleSelected: (key: string) => void;
  selected: string[];
  showAll: boolean;
  setShowAll: (on: boolean) => void;
}

// The tree of one visit: loaded once, as soon as the user id is known; a load that ends after
// the screen has gone is dropped.
export function useCloudTree(userId: string | number | null): CloudTreeState {
  const [tree, setTree] = useState<DirNode | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [selection, setSelection] = useState<Selection>(new Map());
  const [showAll, setShowAll] = useState(false);
  const started = useRef(false);
  const { shown } = useLatestLoad();

  useEffect(() => {
    if (userId === null || started.current) return;
    started.current = true;
    restoreTree(userId).then(
      ({ tree: root }) => {
        if (!shown()) return;
        setTree(root);
        setExpanded(new Set([`/${root.name}`]));
      },
      (error: unknown) => {
        if (!shown()) return;
        const message = error instanceof Error && error.message ? error.message : error;
        consoleLine('error', 'restoreTree failed:', message);
        setLoadError(String(message));
      },
    );
  }, [userId, shown]);

  const toggleExpanded = useCallback((treePath: string) => {
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(treePath)) next.delete(treePath);
      else next.add(treePath);
      return next;
    });
  }, []);

  const toggleSelected = useCallback((key: string) => setSelection((prev) => toggleKey(prev, key)), []);

  // One object for as long as nothing of the tree changes, so that the cards below skip the
  // screen's other redraws.
  return useMemo(
    () => ({
      tree,
      rootName: tree ? tree.name : null,
      loadError,
      expanded,
      toggleExpanded,
      selection,
      toggleSelected,
      selected: selectedKeys(selection),
      showAll,
      setShowAll,
    }),
    [tree, loadError, expanded, toggleExpanded, selection, toggleSelected, showAll],
  );
}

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
