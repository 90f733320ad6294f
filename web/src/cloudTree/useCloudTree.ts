// The tree's state for one visit of the Restore screen: the loaded tree, the open folders, the
// selection, and whether the "Selection" card lists every key.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { consoleLine } from '../shared/logRing';
import { useLatestLoad } from '../shared/useLatestLoad';
import { selectedKeys, toggleKey, type Selection } from './selection';
import { restoreTree, type DirNode } from './treeLoad';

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
