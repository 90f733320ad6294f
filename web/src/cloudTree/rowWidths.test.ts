import { openRows, rowIndent } from './openRows';
import { widestRows } from './rowWidths';
import { indexFolders } from './selection';
import type { DirNode, TreeNode } from './treeLoad';

const file = (path: string): TreeNode => ({ name: path.split('/').pop() as string, type: 'file', path });
const dir = (name: string, children: TreeNode[]): DirNode => ({ name, type: 'dir', children });

describe('the widest rows', () => {
  const a = file('user_42/sources/a/a-long-name-here.txt');
  const x = file('user_42/sources/a/deeper/x.txt');
  const deeper = dir('deeper', [x]);
  const folderA = dir('a', [a, deeper]);
  const wide = dir('a-folder-with-a-very-long-name', [file('user_42/sources/a-folder-with-a-very-long-name/y')]);
  const root = dir('user_42', [dir('sources', [folderA, wide])]);
  const index = indexFolders(root);
  const open = (...paths: string[]) => new Set(['/user_42', ...paths]);
  // Ten pixels a letter, estimated and measured alike.
  const width = (name: string) => name.length * 10;
  const widths = { estimate: width, exact: width };
  const names = (rows: ReturnType<typeof widestRows>) => rows.map((row) => `${row.node.name}@${row.depth}`);

  it.each([
    ['the closed folders: only folder rows', open('/user_42/sources'), ['user_42@0', 'a-folder-with-a-very-long-name@2']],
    ['a long name in an open folder', open('/user_42/sources', '/user_42/sources/a'), ['user_42@0', 'a-folder-with-a-very-long-name@2', 'a-long-name-here.txt@3']],
    ['a closed folder’s files count for nothing', open('/user_42/sources', '/user_42/sources/a-folder-with-a-very-long-name'), ['user_42@0', 'a-folder-with-a-very-long-name@2', 'y@3']],
    ['a file deep below with a short name', open('/user_42/sources', '/user_42/sources/a', '/user_42/sources/a/deeper'), ['user_42@0', 'a-folder-with-a-very-long-name@2', 'a-long-name-here.txt@3']],
  ])('%s', (_, expanded, expected) => {
    expect(names(widestRows(openRows(root, index, expanded), widths, new WeakMap()))).toEqual(expected);
  });

  it('weighs the indent of each level against the names', () => {
    // x.txt is four levels deep: its row is wider than a 5-letter name one level up.
    const short = dir('short', [file('user_42/sources/short/abcde')]);
    const tree = dir('user_42', [dir('sources', [short, dir('d1', [dir('d2', [file('user_42/sources/d1/d2/x.txt')])])])]);
    const rows = openRows(tree, indexFolders(tree), open('/user_42/sources', '/user_42/sources/short', '/user_42/sources/d1', '/user_42/sources/d1/d2'));
    const narrow = (name: string) => name.length;
    expect(rowIndent('file', 4) + narrow('x.txt')).toBeGreaterThan(rowIndent('file', 3) + narrow('abcde'));
    expect(names(widestRows(rows, { estimate: narrow, exact: narrow }, new WeakMap())).at(-1)).toBe('x.txt@4');
  });

  it('of 10,000 files measures only those near the widest estimate, once, and takes the widest measured', () => {
    // Every estimate is alike; measured, "kerned.txt" comes out narrower and "f0005.jpg" wider.
    const files = Array.from({ length: 10000 }, (_, i) => file(`user_42/sources/big/f${String(i).padStart(4, '0')}.jpg`));
    files[3] = file('user_42/sources/big/kerned.txt');
    const tree = dir('user_42', [dir('sources', [dir('big', files)])]);
    const measured = {
      estimate: vi.fn(() => 90),
      exact: vi.fn((name: string) => (name === 'kerned.txt' ? 85 : name === 'f0005.jpg' ? 91 : 90)),
    };
    const known = new WeakMap();
    const expanded = open('/user_42/sources', '/user_42/sources/big');
    const rows = openRows(tree, indexFolders(tree), expanded);
    expect(names(widestRows(rows, measured, known)).at(-1)).toBe('f0005.jpg@3');
    expect(measured.exact.mock.calls.length).toBeLessThanOrEqual(100);
    const estimated = measured.estimate.mock.calls.length;
    widestRows(openRows(tree, indexFolders(tree), open('/user_42/sources')), measured, known);
    widestRows(rows, measured, known);
    // Opened again, only the folder rows are looked at.
    expect(measured.estimate.mock.calls.length - estimated).toBeLessThan(10);
  });
});
