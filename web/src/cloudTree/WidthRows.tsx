// The widest rows shown, kept in the box as copies that only take up their width, so that its
// width does not change as the view moves while they are not drawn. They are never seen, read or
// reached with the keyboard, and carry no ids.
import { useLayoutEffect, useRef, useState } from 'react';
import type { OpenRows } from './openRows';
import { rowIndent } from './openRows';
import { nameWidths, widestRows, type NameWidths, type WidestRow } from './rowWidths';
import type { FolderIndex, FolderInfo } from './selection';
import type { DirNode, TreeNode } from './treeLoad';
import { folderButton, folderLine } from './TreeRows';

function WidthRow({ row, open }: { row: WidestRow; open: boolean }) {
  const style = { marginLeft: rowIndent(row.node.type, row.depth), fontSize: 14 };
  if (row.kind === 'file') {
    return (
      <div style={style}>
        <input type="checkbox" tabIndex={-1} readOnly /> {row.node.name}
      </div>
    );
  }
  return (
    <div style={{ marginLeft: style.marginLeft }}>
      <div style={folderLine}>
        {row.kind === 'dir' && (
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

export function WidthRows({ rows, index, expanded }: { rows: OpenRows; index: FolderIndex; expanded: ReadonlySet<string> }) {
  const holder = useRef<HTMLDivElement>(null);
  const [widest, setWidest] = useState<WidestRow[]>([]);
  const widestFile = useRef(new WeakMap<DirNode, { node: TreeNode; width: number } | null>());
  const measure = useRef<NameWidths | null>(null);
  useLayoutEffect(() => {
    measure.current ??= nameWidths(holder.current);
    const next = widestRows(rows, measure.current, widestFile.current);
    setWidest((shown) => (shown.length === next.length && shown.every((row, i) => row.node === next[i].node) ? shown : next));
  }, [rows]);
  return (
    <div ref={holder} aria-hidden="true" style={{ height: 0, overflow: 'hidden', visibility: 'hidden' }}>
      {widest.map((row) => (
        <WidthRow
          key={row.kind}
          row={row}
          open={row.node.type === 'dir' && expanded.has((index.get(row.node) as FolderInfo).treePath)}
        />
      ))}
    </div>
  );
}
