// The tree box of the "Cloud tree" card. Its open tree is made of units of one job each: the rows
// shown (openRows), the window of them that is drawn (useTreeWindow), the rows kept drawn for the
// focus (useKeptRows), the Tab steps out of the window (tabStops) and the copies of the widest
// rows (WidthRows). Folder states are worked out once per change of the selection.
import { useMemo, useRef, type ReactElement, type ReactNode, type UIEvent } from 'react';
import { kindOf, openRows, type OpenRows } from './openRows';
import { folderChecks, indexFolders, isSelected, type FolderCheck, type FolderIndex, type FolderInfo } from './selection';
import { tabAcrossWindow } from './tabStops';
import type { DirNode, TreeNode } from './treeLoad';
import { FileRow, FolderRow } from './TreeRows';
import type { CloudTreeState } from './useCloudTree';
import { useKeptRows } from './useKeptRows';
import { BOX_HEIGHT, BOX_PADDING, useTreeWindow, windowParts } from './useTreeWindow';
import { WidthRows } from './WidthRows';

// As wide as the widest row, so that long or deep rows scroll sideways instead of wrapping.
const contentStyle = { display: 'inline-block', minWidth: '100%' } as const;

// The box itself, with the tree; until it has loaded, "Loading…"; once its load has failed,
// that it could not be loaded and why, since no more is coming.
export function CloudTreeBox({ state }: { state: CloudTreeState }) {
  if (state.tree) return <OpenTree state={state} tree={state.tree} />;
  return (
    <BoxFrame>
      <div style={contentStyle}>
        {state.loadError !== null ? (
          <div role="alert" style={{ fontSize: 14, color: '#991B1B', whiteSpace: 'normal' }}>
            The cloud tree could not be loaded: {state.loadError}
          </div>
        ) : (
          <div style={{ fontSize: 12, color: '#6b7280' }}>Loading…</div>
        )}
      </div>
    </BoxFrame>
  );
}

function BoxFrame({ onScroll, children }: { onScroll?: (event: UIEvent<HTMLElement>) => void; children: ReactNode }) {
  return (
    <div
      className="ql-scroll-x"
      data-testid="cloud-tree-box"
      onScroll={onScroll}
      style={{
        maxHeight: BOX_HEIGHT,
        width: '100%',
        maxWidth: '100%',
        boxSizing: 'border-box',
        overflow: 'auto',
        whiteSpace: 'nowrap',
        border: '1px solid #E5E7EB',
        borderRadius: 8,
        padding: BOX_PADDING,
        scrollbarGutter: 'stable',
      }}
    >
      {children}
    </div>
  );
}

interface RowProps {
  rows: OpenRows;
  index: FolderIndex;
  checks: ReadonlyMap<DirNode, FolderCheck>;
  state: CloudTreeState;
}

// Row `i`, drawn as its kind.
function drawRow(i: number, { rows, index, checks, state }: RowProps): ReactElement {
  const kind = kindOf(rows, i);
  const depth = rows.depths[i];
  if (kind === 'file') {
    const node = rows.nodes[i] as Extract<TreeNode, { type: 'file' }>;
    return (
      <FileRow
        key={node.path}
        kind={kind}
        index={i}
        depth={depth}
        name={node.name}
        path={node.path}
        checked={isSelected(state.selection, node.path)}
        onSelect={state.toggleSelected}
      />
    );
  }
  const node = rows.nodes[i] as DirNode;
  const info = index.get(node) as FolderInfo;
  const check = checks.get(node);
  return (
    <FolderRow
      key={info.treePath}
      kind={kind}
      index={i}
      depth={depth}
      name={node.name}
      info={info}
      open={state.expanded.has(info.treePath)}
      checked={check?.checked ?? false}
      mixed={check?.mixed ?? false}
      onSelect={state.toggleSelected}
      onExpand={state.toggleExpanded}
    />
  );
}

function OpenTree({ state, tree }: { state: CloudTreeState; tree: DirNode }) {
  const { expanded, selection } = state;
  const index = useMemo(() => indexFolders(tree), [tree]);
  const rows = useMemo(() => openRows(tree, index, expanded), [tree, index, expanded]);
  const checks = useMemo(() => folderChecks(tree, index, selection), [tree, index, selection]);

  const content = useRef<HTMLDivElement>(null);
  const view = useTreeWindow(rows, content);
  const focus = useKeptRows(rows, content);
  const drawn = (i: number) => (i >= view.start && i < view.end) || i === focus.focusedIndex;
  const onKeyDown = tabAcrossWindow(rows, drawn, focus.moveTo);

  const parts = windowParts(view.start, view.end, focus.kept, rows.nodes.length).map((part, at) =>
    'row' in part ? (
      drawRow(part.row, { rows, index, checks, state })
    ) : (
      <div key={`gap-${at}`} aria-hidden="true" style={{ height: view.topOf(part.gap.to) - view.topOf(part.gap.from) }} />
    ),
  );

  return (
    <BoxFrame onScroll={view.onScroll}>
      <div ref={content} onKeyDown={onKeyDown} onFocus={focus.onFocus} onBlur={focus.onBlur} style={contentStyle}>
        {/* First, so that the content's last line, on which the box lines it up, stays a row's. */}
        <WidthRows rows={rows} index={index} expanded={expanded} />
        {parts}
      </div>
    </BoxFrame>
  );
}
