// The tree box of the "Cloud tree" card. A folder may hold tens of thousands of files, so the
// box draws only the rows near its view, out of the flat list of the rows shown, with spacers
// that keep the height of the rest; what each row looks like, where it sits and in which order
// is as if every row were drawn. Folder states are worked out once per change of the selection,
// and a row is redrawn only when what it shows changed: a tick redraws its row and its folders.
import {
  memo, useEffect, useLayoutEffect, useMemo, useRef, useState,
  type FocusEvent, type KeyboardEvent, type ReactElement, type ReactNode, type UIEvent,
} from 'react';
import { useRowWindow, type RowHeights } from '../shared/useRowWindow';
import type { CloudTreeState } from './CloudTreeCards';
import {
  folderChecks,
  indexFolders,
  isSelected,
  openRows,
  rowIndent,
  widestRows,
  type DirNode,
  type FolderInfo,
  type NameWidths,
  type TreeNode,
  type WidestRow,
} from './treeModel';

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

const folderLine = { display: 'inline-flex', alignItems: 'center', gap: 8, fontSize: 14 } as const;

// As wide as the widest row, so that long or deep rows scroll sideways instead of wrapping.
const contentStyle = { display: 'inline-block', minWidth: '100%' } as const;

function FolderCheckbox({ id, checked, mixed, onToggle }: { id: string; checked: boolean; mixed: boolean; onToggle: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = mixed;
  });
  return <input ref={ref} id={id} type="checkbox" checked={checked} onChange={onToggle} />;
}

interface FolderRowProps {
  index: number;
  depth: number;
  name: string;
  info: FolderInfo;
  root: boolean;
  open: boolean;
  checked: boolean;
  mixed: boolean;
  onSelect: (key: string) => void;
  onExpand: (treePath: string) => void;
}

const FolderRow = memo(function FolderRow({ index, depth, name, info, root, open, checked, mixed, onSelect, onExpand }: FolderRowProps) {
  return (
    <div data-row={root ? 'root' : 'dir'} data-index={index} style={{ marginLeft: rowIndent('dir', depth) }}>
      <div style={folderLine}>
        {!root && (
          <>
            <FolderCheckbox id={info.id} checked={checked} mixed={mixed} onToggle={() => onSelect(info.key)} />
            <label htmlFor={info.id} style={{ cursor: 'pointer' }}>
              Select
            </label>
          </>
        )}
        <button type="button" style={folderButton} aria-expanded={open} onClick={() => onExpand(info.treePath)}>
          {open ? '📂' : '📁'} {name}
        </button>
      </div>
    </div>
  );
});

interface FileRowProps {
  index: number;
  depth: number;
  name: string;
  path: string;
  checked: boolean;
  onSelect: (key: string) => void;
}

const FileRow = memo(function FileRow({ index, depth, name, path, checked, onSelect }: FileRowProps) {
  return (
    <label data-row="file" data-index={index} style={{ display: 'block', marginLeft: rowIndent('file', depth), fontSize: 14 }}>
      <input type="checkbox" checked={checked} onChange={() => onSelect(path)} /> {name}
    </label>
  );
});

// A copy of a row that only takes up its width: the widest rows are kept in the box this way
// while they are not drawn, so that its width does not change as the view moves. It is never
// seen, read or reached with the keyboard, and carries no ids.
function WidthRow({ row, open }: { row: WidestRow; open: boolean }) {
  const style = { marginLeft: rowIndent(row.node.type, row.depth), fontSize: 14 };
  if (row.node.type === 'file') {
    return (
      <div style={style}>
        <input type="checkbox" tabIndex={-1} readOnly /> {row.node.name}
      </div>
    );
  }
  return (
    <div style={{ marginLeft: style.marginLeft }}>
      <div style={folderLine}>
        {row.depth > 0 && (
          <>
            <input type="checkbox" tabIndex={-1} readOnly />
            <span>Select</span>
          </>
        )}
        <span style={folderButton}>
          {open ? '📂' : '📁'} {row.node.name}
        </span>
      </div>
    </div>
  );
}

// A file row is one line of 14 px text with its checkbox; a folder row is a little higher for
// its button, and the root's, without a checkbox, a little lower. Each is measured once drawn.
const ROW_GUESSES: RowHeights = { root: 21, dir: 22, file: 20 };

// The top of row `i`: the root's row, then folder and file rows.
function rowTop(foldersBefore: Int32Array, heights: RowHeights, i: number): number {
  if (i === 0) return 0;
  const folders = foldersBefore[i] - 1;
  return heights.root + folders * heights.dir + (i - 1 - folders) * heights.file;
}

const BOX_HEIGHT = 420;
const BOX_PADDING = 10;
// Rows drawn beyond each edge of the view: about a view and a half of them.
const OVERSCAN = 30;

// Names measured in the rows' own font. Where the engine cannot measure text (the test DOM),
// the longest name stands for the widest.
function nameWidths(content: HTMLElement | null): NameWidths {
  const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1).getContext('2d') : null;
  if (!canvas || !content) return { estimate: (name) => name.length, exact: (name) => name.length };
  const style = getComputedStyle(content);
  canvas.font = `${style.fontStyle} ${style.fontWeight} 14px ${style.fontFamily}`;
  // Each letter is measured once; a name's estimate adds its letters up.
  const letters = new Float64Array(0x10000).fill(-1);
  const estimate = (name: string) => {
    let width = 0;
    for (let i = 0; i < name.length; i += 1) {
      const code = name.charCodeAt(i);
      if (letters[code] < 0) letters[code] = canvas.measureText(String.fromCharCode(code)).width;
      width += letters[code];
    }
    return width;
  };
  return { estimate, exact: (name) => canvas.measureText(name).width };
}

// A place the keyboard can stop at: a row's checkbox or its folder button.
interface Stop {
  index: number;
  control: 'checkbox' | 'button';
}

function stopsOf(node: TreeNode, index: number): Stop['control'][] {
  if (node.type === 'file') return ['checkbox'];
  return index === 0 ? ['button'] : ['checkbox', 'button'];
}

// The stop after (or before) `from` in the order of the rows, or null past either end.
function nextStop(nodes: readonly TreeNode[], from: Stop, step: 1 | -1): Stop | null {
  const own = stopsOf(nodes[from.index], from.index);
  const at = own.indexOf(from.control) + step;
  if (at >= 0 && at < own.length) return { index: from.index, control: own[at] };
  const index = from.index + step;
  if (index < 0 || index >= nodes.length) return null;
  const next = stopsOf(nodes[index], index);
  return { index, control: step === 1 ? next[0] : next[next.length - 1] };
}

function stopOf(element: Element): Stop | null {
  const row = element.closest('[data-index]');
  if (!row) return null;
  return { index: Number(row.getAttribute('data-index')), control: element.tagName === 'BUTTON' ? 'button' : 'checkbox' };
}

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

function OpenTree({ state, tree }: { state: CloudTreeState; tree: DirNode }) {
  const { expanded, selection, toggleSelected, toggleExpanded } = state;
  const index = useMemo(() => indexFolders(tree), [tree]);
  const rows = useMemo(() => openRows(tree, index, expanded), [tree, index, expanded]);
  const checks = useMemo(() => folderChecks(tree, index, selection), [tree, index, selection]);

  const content = useRef<HTMLDivElement>(null);
  const top = useMemo(() => (heights: RowHeights, i: number) => rowTop(rows.foldersBefore, heights, i), [rows]);
  const view = useRowWindow({
    count: rows.nodes.length,
    guesses: ROW_GUESSES,
    top,
    viewport: BOX_HEIGHT,
    overscan: OVERSCAN,
    offset: BOX_PADDING,
    rows: content,
  });
  const inView = (i: number) => i >= view.start && i < view.end;

  // The row that holds the focus stays drawn while the view is scrolled away from it, and so
  // does the row the keyboard moves to next, so that Tab goes on from where the focus is.
  const [focused, setFocused] = useState<TreeNode | null>(null);
  const [pending, setPending] = useState<Stop | null>(null);
  const focusedIndex = useMemo(() => (focused ? rows.nodes.indexOf(focused) : -1), [rows, focused]);

  useLayoutEffect(() => {
    if (!pending) return;
    const row = content.current?.querySelector(`[data-index="${pending.index}"]`);
    const control = pending.control === 'button' ? row?.querySelector('button') : row?.querySelector('input');
    setPending(null);
    // Focusing scrolls the row into view, and the window follows.
    control?.focus();
  }, [pending]);

  // Tab among drawn rows follows the page's own order, which is the rows' order; only a step to
  // a row that is not drawn is taken here.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const from = stopOf(event.target as Element);
    if (!from) return;
    const to = nextStop(rows.nodes, from, event.shiftKey ? -1 : 1);
    if (!to || inView(to.index) || to.index === focusedIndex) return;
    event.preventDefault();
    setPending(to);
  };
  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const stop = stopOf(event.target);
    if (stop) setFocused(rows.nodes[stop.index]);
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget))) setFocused(null);
  };

  // The content is as wide as the widest row shown, drawn or not.
  const [widest, setWidest] = useState<WidestRow[]>([]);
  const widestFile = useRef(new WeakMap<DirNode, { node: TreeNode; width: number } | null>());
  const measure = useRef<NameWidths | null>(null);
  useLayoutEffect(() => {
    measure.current ??= nameWidths(content.current);
    const next = widestRows(rows, measure.current, widestFile.current);
    setWidest((shown) => (shown.length === next.length && shown.every((row, i) => row.node === next[i].node) ? shown : next));
  }, [rows]);

  const rowElement = (i: number): ReactElement => {
    const node = rows.nodes[i];
    const depth = rows.depths[i];
    if (node.type === 'file') {
      return (
        <FileRow key={node.path} index={i} depth={depth} name={node.name} path={node.path} checked={isSelected(selection, node.path)} onSelect={toggleSelected} />
      );
    }
    const info = index.get(node) as FolderInfo;
    const check = checks.get(node);
    return (
      <FolderRow
        key={info.treePath}
        index={i}
        depth={depth}
        name={node.name}
        info={info}
        root={i === 0}
        open={expanded.has(info.treePath)}
        checked={check?.checked ?? false}
        mixed={check?.mixed ?? false}
        onSelect={toggleSelected}
        onExpand={toggleExpanded}
      />
    );
  };

  // The window, and each row kept drawn outside it, in the rows' order with spacers between.
  const kept = [...new Set([focusedIndex, pending?.index ?? -1])].filter((i) => i >= 0 && !inView(i));
  const spans = [...kept.map((i) => [i, i + 1]), [view.start, view.end]].sort((a, b) => a[0] - b[0]);
  const parts: ReactElement[] = [];
  const gap = (from: number, to: number) => (
    <div key={`gap-${parts.length}`} aria-hidden="true" style={{ height: view.topOf(to) - view.topOf(from) }} />
  );
  let cursor = 0;
  for (const [from, to] of spans) {
    if (from > cursor) parts.push(gap(cursor, from));
    for (let i = Math.max(from, cursor); i < to; i += 1) parts.push(rowElement(i));
    cursor = Math.max(cursor, to);
  }
  if (cursor < rows.nodes.length) parts.push(gap(cursor, rows.nodes.length));

  return (
    <BoxFrame onScroll={view.onScroll}>
      <div ref={content} onKeyDown={onKeyDown} onFocus={onFocus} onBlur={onBlur} style={contentStyle}>
        {/* First, so that the content's last line, on which the box lines it up, stays a row's. */}
        <div aria-hidden="true" style={{ height: 0, overflow: 'hidden', visibility: 'hidden' }}>
          {widest.map((row) => (
            <WidthRow
              key={row.depth === 0 ? 'root' : row.node.type}
              row={row}
              open={row.node.type === 'dir' && expanded.has((index.get(row.node) as FolderInfo).treePath)}
            />
          ))}
        </div>
        {parts}
      </div>
    </BoxFrame>
  );
}
