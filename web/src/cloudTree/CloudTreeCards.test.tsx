import { act, fireEvent, render, screen, within, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { CloudTreeCard, SelectionCard } from './CloudTreeCards';
import { useCloudTree } from './useCloudTree';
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
    ['a status other than 2xx', () => service.on('GET', level('sources/a'), status(500)), 'restore/tree 500'],
    ['a reply without items', () => service.on('GET', level('sources/a'), json({ entries: [] })), 'restore/tree: no items for "sources/a"'],
    ['no answer', () => service.on('GET', level('sources/a'), 'refuse'), 'Failed to fetch'],
  ])('a level failing with %s fails the whole load: the box says so and why, nothing of the tree shows', async (_, fail, message) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    standardTree();
    fail();
    render(<Harness userId={42} />);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('restoreTree failed:', message));
    expect(within(treeBox()).getByRole('alert').textContent).toBe(`The cloud tree could not be loaded: ${message}`);
    expect(within(treeBox()).queryByText('Loading…')).toBeNull();
    expect(within(treeBox()).queryAllByRole('button')).toEqual([]);
    errors.mockRestore();
  });

  it('loads nothing without a user id', () => {
    render(<Harness userId={null} />);
    screen.getByText('Loading…');
    expect(service.requests).toHaveLength(0);
  });
});

describe('a folder of 10,000 files', () => {
  const FILES = 10000;
  const name = (i: number) => `f${String(i).padStart(5, '0')}.jpg`;

  beforeEach(() => {
    service
      .on('GET', level(''), json({ items: [dir('sources')] }))
      .on('GET', level('sources'), json({ items: [dir('big'), dir('tail')] }))
      .on('GET', level('sources/big'), json({ items: [...Array.from({ length: FILES }, (_, i) => file(name(i))), dir('inner')] }))
      .on('GET', level('sources/big/inner'), json({ items: [file('deep.txt')] }))
      .on('GET', level('sources/tail'), json({ items: [] }));
  });

  // Role queries weigh every control drawn in this DOM; with a hundred rows drawn, the rows are
  // read from the box directly: a folder by its button's text, a file by its name.
  const drawnRows = () =>
    [...treeBox().querySelectorAll('button, label > input')]
      .filter((control) => !control.closest('[aria-hidden="true"]'))
      .map((control) => (control.tagName === 'BUTTON' ? control.textContent : control.parentElement?.textContent?.trim()));
  // Not the box's hidden copy of its widest row.
  const fileCheckbox = (file: string) =>
    within(treeBox()).getByText(file, { ignore: '[aria-hidden="true"] *' }).querySelector('input') as HTMLInputElement;
  const scrollTo = (top: number) => {
    treeBox().scrollTop = top;
    fireEvent.scroll(treeBox());
  };
  const bigOpen = async () => {
    render(<Harness userId={42} />);
    fireEvent.click(await screen.findByRole('button', { name: '📁 sources' }));
    fireEvent.click(folderButton('big'));
  };

  it('draws the rows near the view, in order, and scrolling reaches the last file and the folders after it', async () => {
    await bigOpen();
    const top = drawnRows();
    expect(top.slice(0, 4)).toEqual(['📂 user_42', '📂 sources', '📂 big', name(0)]);
    expect(top.length).toBeLessThan(200);
    expect(top.slice(3)).toEqual(Array.from({ length: top.length - 3 }, (_, i) => name(i)));

    scrollTo(5000 * 20);
    const middle = drawnRows();
    const first = Number(middle[0]?.slice(1, 6));
    expect(first).toBeGreaterThan(4000);
    expect(middle).toEqual(Array.from({ length: middle.length }, (_, i) => name(first + i)));

    scrollTo(10 ** 7);
    const bottom = drawnRows();
    expect(bottom.slice(-3)).toEqual([name(FILES - 1), '📁 inner', '📁 tail']);
    expect(checkbox('/user_42/sources/big/inner/')).not.toBeNull();
    expect(checkbox('/user_42/sources/tail/')).not.toBeNull();

    // Closed again, the folder's rows go.
    scrollTo(0);
    fireEvent.click(folderButton('big'));
    expect(drawnRows()).toEqual(['📂 user_42', '📂 sources', '📁 big', '📁 tail']);
  });

  it('the last file ticks with its own key; its folders show mixed wherever the view is', async () => {
    await bigOpen();
    scrollTo(10 ** 7);
    fireEvent.click(fileCheckbox(name(FILES - 1)));
    expect(keys()).toEqual([`user_42/sources/big/${name(FILES - 1)}`]);
    const big = () => checkbox('/user_42/sources/big/');
    expect(checkbox('/user_42/sources/big/inner/').indeterminate).toBe(false);

    scrollTo(0);
    expect([big().checked, big().indeterminate]).toEqual([false, true]);
    expect(checkbox('/user_42/sources/').indeterminate).toBe(true);
    fireEvent.click(big());
    expect([big().checked, big().indeterminate]).toEqual([true, false]);
    expect(checkbox('/user_42/sources/').indeterminate).toBe(true);
    expect(keys()).toEqual([`user_42/sources/big/${name(FILES - 1)}`, '/user_42/sources/big/']);
    expect(fileCheckbox(name(0)).checked).toBe(false);
  });

  // Between drawn rows Tab is the page's own (this DOM does not move the focus); a step to a row
  // that is not drawn is the tree's, and it moves the focus there itself.
  describe('Tab and Shift+Tab', () => {
    const tab = (from: Element, shift = false) => !fireEvent.keyDown(from, { key: 'Tab', shiftKey: shift });
    const focusedName = () => {
      const el = document.activeElement as HTMLElement;
      return el.tagName === 'BUTTON' ? el.textContent : el.parentElement?.textContent?.trim();
    };
    const files = () => [...treeBox().querySelectorAll('label > input')].filter((c) => !c.closest('[aria-hidden="true"]'));

    it('leave the steps between drawn rows to the page: within a folder row, and row to row', async () => {
      await bigOpen();
      expect(tab(checkbox('/user_42/sources/big/'))).toBe(false);
      expect(tab(folderButton('big'))).toBe(false);
      expect(tab(files()[0], true)).toBe(false);
      expect(tab(files()[1])).toBe(false);
    });

    it('step from the last drawn file into the next one and back, and from the first drawn one in the middle to the one above', async () => {
      await bigOpen();
      const drawn = files();
      const last = drawn.length - 1;
      expect(drawnRows()).not.toContain(name(last + 1));
      expect(tab(drawn[last])).toBe(true);
      expect(focusedName()).toBe(name(last + 1));
      expect(tab(document.activeElement as Element)).toBe(true);
      expect(focusedName()).toBe(name(last + 2));
      expect(tab(document.activeElement as Element, true)).toBe(true);
      expect(focusedName()).toBe(name(last + 1));

      act(() => (document.activeElement as HTMLElement).blur());
      scrollTo(5000 * 20);
      const top = files()[0];
      const above = Number(top.parentElement?.textContent?.trim().slice(1, 6));
      expect(tab(top, true)).toBe(true);
      expect(focusedName()).toBe(name(above - 1));
    });

    it('keep the focused row drawn while the view is scrolled away, and go on from it', async () => {
      await bigOpen();
      const held = fileCheckbox(name(3));
      act(() => held.focus());
      scrollTo(10 ** 7);
      expect(held.isConnected).toBe(true);
      expect(document.activeElement).toBe(held);
      const shown = drawnRows();
      expect([shown[0], shown.at(-1)]).toEqual([name(3), '📁 tail']);
      expect(shown[1]).not.toBe(name(4));
      expect(tab(held)).toBe(true);
      expect(focusedName()).toBe(name(4));
      // Past the end of the tree, Tab leaves it the page's way.
      scrollTo(10 ** 7);
      expect(tab(folderButton('tail'))).toBe(false);
    });
  });
});
