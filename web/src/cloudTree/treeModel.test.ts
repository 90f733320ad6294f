import { folderChecks, indexFolders, openRows, rowIndent, widestRows, type DirNode, type TreeNode } from './treeModel';

const file = (path: string): TreeNode => ({ name: path.split('/').pop() as string, type: 'file', path });
const dir = (name: string, children: TreeNode[]): DirNode => ({ name, type: 'dir', children });

describe('folder states', () => {
  // user_42 / sources / { big: 10,000 files and inner/deep.txt, empty }
  const bigFiles = Array.from({ length: 10000 }, (_, i) => file(`user_42/sources/big/f${i}.jpg`));
  const deep = file('user_42/sources/big/inner/deep.txt');
  const inner = dir('inner', [deep]);
  const big = dir('big', [...bigFiles, inner]);
  const empty = dir('empty', []);
  const sources = dir('sources', [big, empty]);
  const root = dir('user_42', [sources]);
  const index = indexFolders(root);
  const every = [...bigFiles, deep].map((f) => (f.type === 'file' ? f.path : ''));

  it.each([
    ['nothing', [], { big: [false, false], sources: [false, false], inner: [false, false], empty: [false, false] }],
    ['one file', ['user_42/sources/big/f9999.jpg'], { big: [false, true], sources: [false, true], inner: [false, false], empty: [false, false] }],
    ['every file but one', every.slice(1), { big: [false, true], sources: [false, true], inner: [true, false], empty: [false, false] }],
    ['every file', every, { big: [true, false], sources: [true, false], inner: [true, false], empty: [false, false] }],
    ['the folder key alone', ['/user_42/sources/big/'], { big: [true, false], sources: [false, false], inner: [false, false], empty: [false, false] }],
    ['the folder key and a file in it', ['/user_42/sources/big/', 'user_42/sources/big/f0.jpg'], { big: [true, false], sources: [false, true], inner: [false, false], empty: [false, false] }],
    ['a folder with no files, by its key', ['/user_42/sources/empty/'], { big: [false, false], sources: [false, false], inner: [false, false], empty: [true, false] }],
  ])('%s ticked', (_, keys, expected) => {
    const selection = new Map(keys.map((key) => [key, true]));
    const checks = folderChecks(root, index, selection);
    const shown = Object.fromEntries(
      Object.entries({ big, sources, inner, empty }).map(([name, node]) => [name, [checks.get(node)?.checked, checks.get(node)?.mixed]]),
    );
    expect(shown).toEqual(expected);
  });

  it('a key unticked again counts as not selected', () => {
    const checks = folderChecks(root, index, new Map([['user_42/sources/big/f1.jpg', false], ['/user_42/sources/big/', false]]));
    expect(checks.get(big)).toEqual({ checked: false, mixed: false });
  });

  it('each folder knows its tree path, key, checkbox id and files below it', () => {
    expect(index.get(inner)).toEqual({
      treePath: '/user_42/sources/big/inner',
      key: '/user_42/sources/big/inner/',
      id: 'restore-chk-_user_42_sources_big_inner_',
      files: 1,
    });
    expect(index.get(sources)?.files).toBe(10001);
  });
});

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

describe('open rows', () => {
  it('list each folder and, when it is open, its children in order, one level deeper', () => {
    const root = dir('user_42', [dir('sources', [file('user_42/sources/loose'), dir('a', [file('user_42/sources/a/b')]), dir('c', [])])]);
    const rows = openRows(root, indexFolders(root), new Set(['/user_42', '/user_42/sources', '/user_42/sources/a']));
    expect(rows.nodes.map((n, i) => `${n.name}@${rows.depths[i]}`)).toEqual(['user_42@0', 'sources@1', 'loose@2', 'a@2', 'b@3', 'c@2']);
    expect([...rows.foldersBefore]).toEqual([0, 1, 2, 2, 3, 3, 4]);
  });
});
