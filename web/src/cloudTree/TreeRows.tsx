// The rows of the tree box: a folder's row (the root's without a checkbox) and a file's. A row is
// redrawn only when what it shows changed: a tick redraws its row and its folders.
import { memo, useEffect, useRef } from 'react';
import type { KindHeights, RowKind } from './openRows';
import { rowIndent } from './openRows';
import type { FolderInfo } from './selection';

export const folderButton = {
  background: 'none',
  border: 'none',
  padding: 0,
  cursor: 'pointer',
  textDecoration: 'underline dotted',
  font: 'inherit',
  fontSize: 14,
  color: 'inherit',
} as const;

export const folderLine = { display: 'inline-flex', alignItems: 'center', gap: 8, fontSize: 14 } as const;

// A file row is one line of 14 px text with its checkbox; a folder row is a little higher for
// its button, and the root's, without a checkbox, a little lower. Each is measured once drawn,
// by the kind it carries in `data-row`.
export const ROW_GUESSES: KindHeights = { root: 21, dir: 22, file: 20 };

function FolderCheckbox({ id, checked, mixed, onToggle }: { id: string; checked: boolean; mixed: boolean; onToggle: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = mixed;
  });
  return <input ref={ref} id={id} type="checkbox" checked={checked} onChange={onToggle} />;
}

interface FolderRowProps {
  kind: Exclude<RowKind, 'file'>;
  index: number;
  depth: number;
  name: string;
  info: FolderInfo;
  open: boolean;
  checked: boolean;
  mixed: boolean;
  onSelect: (key: string) => void;
  onExpand: (treePath: string) => void;
}

export const FolderRow = memo(function FolderRow({ kind, index, depth, name, info, open, checked, mixed, onSelect, onExpand }: FolderRowProps) {
  return (
    <div data-row={kind} data-index={index} style={{ marginLeft: rowIndent('dir', depth) }}>
      <div style={folderLine}>
        {kind === 'dir' && (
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
  kind: Extract<RowKind, 'file'>;
  index: number;
  depth: number;
  name: string;
  path: string;
  checked: boolean;
  onSelect: (key: string) => void;
}

export const FileRow = memo(function FileRow({ kind, index, depth, name, path, checked, onSelect }: FileRowProps) {
  return (
    <label data-row={kind} data-index={index} style={{ display: 'block', marginLeft: rowIndent('file', depth), fontSize: 14 }}>
      <input type="checkbox" checked={checked} onChange={() => onSelect(path)} /> {name}
    </label>
  );
});
