import { kindOf, openRows, rowTop } from './openRows';
import { indexFolders } from './selection';
import type { DirNode, TreeNode } from './treeLoad';

const file = (path: string): TreeNode => ({ name: path.split('/').pop() as string, type: 'file', path });
const dir = (name: string, children: TreeNode[]): DirNode => ({ name, type: 'dir', children });

describe('open rows', () => {
  it('list each folder and, when it is open, its children in order, one level deeper', () => {
    const root = dir('user_42', [dir('sources', [file('user_42/sources/loose'), dir('a', [file('user_42/sources/a/b')]), dir('c', [])])]);
    const rows = openRows(root, indexFolders(root), new Set(['/user_42', '/user_42/sources', '/user_42/sources/a']));
    expect(rows.nodes.map((n, i) => `${n.name}@${rows.depths[i]}`)).toEqual(['user_42@0', 'sources@1', 'loose@2', 'a@2', 'b@3', 'c@2']);
    expect(rows.nodes.map((_, i) => kindOf(rows, i))).toEqual(['root', 'dir', 'file', 'dir', 'file', 'dir']);
    // Each kind of row a power of ten high: every top, and the height of all, counts the rows of
    // each kind above it.
    const heights = { root: 1, dir: 10, file: 100 };
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => rowTop(rows, heights, i))).toEqual([0, 1, 11, 111, 121, 221, 231]);
  });
});
