import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { consoleLine } from '../shared/logRing';
import { useLatestLoad } from '../shared/useLatestLoad';
import { RestoreCard } from './RestoreCard';
import {
  checkboxId,
  descendantFiles,
  folderCheck,
  folderKey,
  isSelected,
  keyLabel,
  restoreTree,
  selectedKeys,
  toggleKey,
  type DirNode,
  type Selection,
  type TreeNode,
} from './cloudTree';

export interface CloudTreeState {
  tree: DirNode | null;
  // The root's name once the tree has loaded, else none.
  rootName: string | null;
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
        consoleLine('error', 'restoreTree failed:', error instanceof Error && error.message ? error.message : error);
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
      expanded,
      toggleExpanded,
      selection,
      toggleSelected,
      selected: selectedKeys(selection),
      showAll,
      setShowAll,
    }),
    [tree, expanded, toggleExpanded, selection, toggleSelected, showAll],
  );
}

const folderButton = {
  background: 'none',
  border: 'none',
  padding: 0,
  cursor: 'pointer',
  textDecoration: 'underline dotted',
  font: 'inherit',
  fontSize: 14,
  color: 'inherit',
} as const;

function FolderCheckbox({ id, checked, mixed, onToggle }: { id: string; checked: boolean; mixed: boolean; onToggle: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = mixed;
  });
  return <input ref={ref} id={id} type="checkbox" checked={checked} onChange={onToggle} />;
}

function TreeFolder({ node, parentPath, state, isRoot }: { node: DirNode; parentPath: string; state: CloudTreeState; isRoot: boolean }) {
  const treePath = `${parentPath}/${node.name}`;
  const key = folderKey(treePath);
  const open = state.expanded.has(treePath);
  const id = checkboxId(key);
  const check = folderCheck(state.selection, key, descendantFiles(node));
  return (
    <div style={{ marginLeft: 8 }}>
      <div style={{ display: 'inline-flex', alignItems: 'center', gap: 8, fontSize: 14 }}>
        {!isRoot && (
          <>
            <FolderCheckbox id={id} checked={check.checked} mixed={check.mixed} onToggle={() => state.toggleSelected(key)} />
            <label htmlFor={id} style={{ cursor: 'pointer' }}>
              Select
            </label>
          </>
        )}
        <button type="button" style={folderButton} aria-expanded={open} onClick={() => state.toggleExpanded(treePath)}>
          {open ? '📂' : '📁'} {node.name}
        </button>
      </div>
      {open && (
        <div style={{ marginLeft: 16 }}>
          {node.children.map((child, index) => (
            <TreeChild key={`${index}:${child.name}`} node={child} parentPath={treePath} state={state} />
          ))}
        </div>
      )}
    </div>
  );
}

function TreeChild({ node, parentPath, state }: { node: TreeNode; parentPath: string; state: CloudTreeState }) {
  if (node.type === 'dir') return <TreeFolder node={node} parentPath={parentPath} state={state} isRoot={false} />;
  return (
    <label style={{ display: 'block', marginLeft: 24, fontSize: 14 }}>
      <input type="checkbox" checked={isSelected(state.selection, node.path)} onChange={() => state.toggleSelected(node.path)} />{' '}
      {node.name}
    </label>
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
      <div
        className="ql-scroll-x"
        data-testid="cloud-tree-box"
        style={{
          maxHeight: 420,
          width: '100%',
          maxWidth: '100%',
          boxSizing: 'border-box',
          overflow: 'auto',
          whiteSpace: 'nowrap',
          border: '1px solid #E5E7EB',
          borderRadius: 8,
          padding: 10,
          scrollbarGutter: 'stable',
        }}
      >
        <div style={{ display: 'inline-block', minWidth: '100%' }}>
          {state.tree ? (
            <TreeFolder node={state.tree} parentPath="" state={state} isRoot />
          ) : (
            <div style={{ fontSize: 12, color: '#6b7280' }}>Loading…</div>
          )}
        </div>
      </div>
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
