// The tree's state for one visit of the Restore screen: the loaded tree, the open folders, the
// selection, and whether the "Selection" card lists every key.
import { useCallback, useMemo, useState } from 'react';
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

// The loaded tree and its open folders: the root opens as the tree arrives, every other folder
// starts closed.
interface OpenedTree {
  tree: DirNode | null;
  expanded: ReadonlySet<string>;
}

const NOT_LOADED: OpenedTree = { tree: null, expanded: new Set() };

const opened = (_held: OpenedTree, root: DirNode): OpenedTree => ({ tree: root, expanded: new Set([`/${root.name}`]) });

function messageOf(error: unknown): unknown {
  return error instanceof Error && error.message ? error.message : error;
}

// The tree of one visit: loaded as soon as the user id is known; a load that ends after the
// screen has gone is dropped.
export function useCloudTree(userId: string | number | null): CloudTreeState {
  const load = useLatestLoad(
    () => (userId === null ? null : restoreTree(userId).then((loaded) => loaded.tree)),
    [userId],
    NOT_LOADED,
    { keep: opened, failed: (error) => consoleLine('error', 'restoreTree failed:', messageOf(error)) },
  );
  const { tree, expanded } = load.data;
  const loadError = load.error === null ? null : String(messageOf(load.error));
  const [selection, setSelection] = useState<Selection>(new Map());
  const [showAll, setShowAll] = useState(false);

  const { set } = load;
  const toggleExpanded = useCallback(
    (treePath: string) =>
      set((held) => {
        const next = new Set(held.expanded);
        if (next.has(treePath)) next.delete(treePath);
        else next.add(treePath);
        return { ...held, expanded: next };
      }),
    [set],
  );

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
