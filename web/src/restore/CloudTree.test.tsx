import { render, screen, within, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { CloudTreeCard, SelectionCard, useCloudTree } from './CloudTree';
import { fakeService, json, status, type FakeService } from '../test/fakeService';

function Harness({ userId }: { userId: number | null }) {
  const state = useCloudTree(userId);
  return (
    <>
      <CloudTreeCard state={state} />
      <SelectionCard state={state} />
      <output aria-label="keys">{JSON.stringify(state.selected)}</output>
    </>
  );
}

const level = (prefix: string) => `/restore/tree?${new URLSearchParams([['user_id', '42'], ['prefix', prefix]]).toString()}`;
const dir = (name: string) => ({ name, is_dir: true });
const file = (name: string) => ({ name, is_dir: false });
const keys = () => JSON.parse(screen.getByRole('status', { name: 'keys' }).textContent ?? '[]') as string[];
const treeBox = () => screen.getByTestId('cloud-tree-box');
const folderButton = (name: string) => within(treeBox()).getByRole('button', { name: new RegExp(`^(📂|📁) ${name}$`) });
const checkbox = (key: string) => document.getElementById(`restore-chk-${key.replace(/[^A-Za-z0-9_-]/g, '_')}`) as HTMLInputElement;

let service: FakeService;
beforeEach(() => {
  service = fakeService();
});

function standardTree() {
  service
    .on('GET', level(''), json({ items: [dir('sources'), dir('other'), file('root.txt')] }))
    .on('GET', level('sources'), json({ items: [file('loose.txt'), dir('a'), dir('My Photos')] }))
    .on('GET', level('sources/a'), json({ items: [file('b.txt'), dir('deep'), file('c.txt')] }))
    .on('GET', level('sources/a/deep'), json({ items: [] }))
    .on('GET', level('sources/My Photos'), json({ items: [file('x.jpg')] }));
}

describe('cloud tree', () => {
  it('shows the root alone when there is no "sources" folder: nothing to tick', async () => {
    service.on('GET', level(''), json({ items: [dir('Documents'), file('x.txt')] }));
    render(<Harness userId={42} />);
    await screen.findByRole('button', { name: '📂 user_42' });
    expect(within(treeBox()).queryAllByRole('checkbox')).toEqual([]);
    expect(within(treeBox()).queryByText(/Documents/)).toBeNull();
    screen.getByText('No items selected.');
    expect(service.requests).toHaveLength(1);
  });

  it('loads depth first, one request per folder, and lists only the folders of "sources"', async () => {
    standardTree();
    const user = userEvent.setup();
    render(<Harness userId={42} />);
    await user.click(await screen.findByRole('button', { name: '📁 sources' }));
    expect(service.requests.map((r) => r.path)).toEqual([
      level(''),
      level('sources'),
      level('sources/a'),
      level('sources/a/deep'),
      level('sources/My Photos'),
    ]);
    expect(service.requests[4].path).toBe('/restore/tree?user_id=42&prefix=sources%2FMy+Photos');
    const names = within(treeBox()).getAllByRole('button').map((b) => b.textContent);
    expect(names).toEqual(['📂 user_42', '📂 sources', '📁 a', '📁 My Photos']);
    expect(within(treeBox()).queryByText(/loose\.txt|other|root\.txt/)).toBeNull();
  });

  it('keys: folders with slashes on both ends, files without a leading one; My Photos gets its checkbox id', async () => {
    standardTree();
    const user = userEvent.setup();
    render(<Harness userId={42} />);
    await user.click(await screen.findByRole('button', { name: '📁 sources' }));
    const myPhotos = document.getElementById('restore-chk-_user_42_sources_My_Photos_') as HTMLInputElement;
    expect(myPhotos).not.toBeNull();
    await user.click(myPhotos);
    await user.click(folderButton('a'));
    await user.click(screen.getByRole('checkbox', { name: 'b.txt' }));
    await user.click(checkbox('/user_42/sources/a/'));
    expect(keys()).toEqual(['/user_42/sources/My Photos/', 'user_42/sources/a/b.txt', '/user_42/sources/a/']);
    // Unticked and ticked again: the key keeps its first place.
    await user.click(myPhotos);
    await user.click(myPhotos);
    expect(keys()[0]).toBe('/user_42/sources/My Photos/');
    const items = within(screen.getByRole('region', { name: 'Selection' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(items).toEqual(['Folder: My Photos', 'File: b.txt', 'Folder: a']);
    screen.getByText((_, el) => el?.tagName === 'DIV' && el.textContent === 'Selected: 3 items');
  });

  it('a folder shows ticked when all its files are, mixed when some are, and a click flips only its own key', async () => {
    standardTree();
    const user = userEvent.setup();
    render(<Harness userId={42} />);
    await user.click(await screen.findByRole('button', { name: '📁 sources' }));
    await user.click(folderButton('a'));
    const a = checkbox('/user_42/sources/a/');
    const sources = checkbox('/user_42/sources/');
    await user.click(screen.getByRole('checkbox', { name: 'b.txt' }));
    expect([a.checked, a.indeterminate]).toEqual([false, true]);
    expect(sources.indeterminate).toBe(true);
    await user.click(screen.getByRole('checkbox', { name: 'c.txt' }));
    expect([a.checked, a.indeterminate]).toEqual([true, false]);
    expect(keys()).toEqual(['user_42/sources/a/b.txt', 'user_42/sources/a/c.txt']);
    await user.click(a);
    expect(a.checked).toBe(true);
    expect(keys()).toContain('/user_42/sources/a/');
    await user.click(a);
    expect(a.checked).toBe(true);
    expect(keys()).not.toContain('/user_42/sources/a/');
    // A folder with no files below it: ticked only by its own key, never mixed.
    await user.click(folderButton('deep'));
    const deep = checkbox('/user_42/sources/a/deep/');
    expect([deep.checked, deep.indeterminate]).toEqual([false, false]);
    await user.click(deep);
    expect(deep.checked).toBe(true);
  });

  it('closing a folder hides its children but keeps them', async () => {
    standardTree();
    const user = userEvent.setup();
    render(<Harness userId={42} />);
    await user.click(await screen.findByRole('button', { name: '📁 sources' }));
    await user.click(folderButton('sources'));
    expect(within(treeBox()).queryByRole('button', { name: '📁 a' })).toBeNull();
    await user.click(folderButton('sources'));
    folderButton('a');
    expect(service.requests).toHaveLength(5);
  });

  it('with six keys lists five, "…and 1 more" and "Show all"; then all six and "Show less"', async () => {
    service
      .on('GET', level(''), json({ items: [dir('sources')] }))
      .on('GET', level('sources'), json({ items: [dir('f')] }))
      .on('GET', level('sources/f'), json({ items: ['1', '2', '3', '4', '5', '6'].map((n) => file(`${n}.txt`)) }));
    const user = userEvent.setup();
    render(<Harness userId={42} />);
    await user.click(await screen.findByRole('button', { name: '📁 sources' }));
    await user.click(folderButton('f'));
    for (const n of ['1', '2', '3', '4', '5', '6']) await user.click(screen.getByRole('checkbox', { name: `${n}.txt` }));
    const card = within(screen.getByRole('region', { name: 'Selection' }));
    expect(card.getAllByRole('listitem')).toHaveLength(5);
    card.getByText('…and 1 more');
    await user.click(card.getByRole('button', { name: 'Show all' }));
    expect(card.getAllByRole('listitem')).toHaveLength(6);
    expect(card.queryByText(/more$/)).toBeNull();
    await user.click(card.getByRole('button', { name: 'Show less' }));
    expect(card.getAllByRole('listitem')).toHaveLength(5);
  });

  it.each([
    ['a status other than 2xx', status(500)],
    ['a reply without items', json({ entries: [] })],
  ])('a level failing with %s fails the whole load: "Loading…" stays', async (_, reply) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    service.on('GET', level(''), json({ items: [dir('sources')] })).on('GET', level('sources'), reply);
    render(<Harness userId={42} />);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('restoreTree failed:', expect.anything()));
    screen.getByText('Loading…');
    errors.mockRestore();
  });

  it('loads nothing without a user id', () => {
    render(<Harness userId={null} />);
    screen.getByText('Loading…');
    expect(service.requests).toHaveLength(0);
  });
});
