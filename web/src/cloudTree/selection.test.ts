import { folderChecks, indexFolders } from './selection';
import type { DirNode, TreeNode } from './treeLoad';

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
