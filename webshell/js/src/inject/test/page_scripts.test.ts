// The plug-ins' page scripts in a document: link clicks and the replaced alert and confirm.
import type { WebshellIpc } from '../../ipc';

const invoke = vi.fn<(cmd: string, payload: unknown) => Promise<unknown>>();
const bridge: WebshellIpc = {
  invoke: (cmd, payload) => invoke(cmd, payload),
  invokeBytes: () => Promise.resolve(null),
  stageBytes: () => Promise.reject('not used here'),
  dropBytes: () => undefined,
  addHandler: () => 1,
  removeHandler: () => undefined,
};

beforeAll(async () => {
  await import('../shell_links');
  await import('../dialog_overrides');
});

beforeEach(() => {
  window.__webshell_ipc = bridge;
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  document.body.innerHTML = '';
});

function link(href: string, target = '_blank'): HTMLAnchorElement {
  const a = document.createElement('a');
  a.href = href;
  a.target = target;
  const inner = document.createElement('span');
  inner.textContent = 'Download';
  a.appendChild(inner);
  document.body.appendChild(a);
  return a;
}

function click(element: Element): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  element.dispatchEvent(event);
  return event;
}

describe('outside links', () => {
  it.each(['https://quillorant.example/get', 'http://x.example/', 'mailto:a@b.example', 'tel:+155512'])(
    'opens %s with the system handler instead of navigating',
    (href: string) => {
      const a = link(href);
      const event = click(a.firstElementChild as Element);
      expect(event.defaultPrevented).toBe(true);
      expect(invoke).toHaveBeenCalledWith('plugin:shell|open', { url: a.href });
    },
  );

  it('leaves other links alone', () => {
    // The application's own pages are served from its scheme, not from an outside address.
    const cases = [
      link('https://x.example/', '_self'),
      link('webshell://localhost/about'),
      link('ftp://x.example/'),
    ];
    for (const a of cases) expect(click(a).defaultPrevented).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('alert and confirm', () => {
  it('shows alert texts without waiting', () => {
    expect(window.alert('Saved')).toBeUndefined();
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|message', { message: 'Saved' });
  });

  it('gives a promise of the confirmation answer', async () => {
    invoke.mockResolvedValueOnce(true);
    const answer = window.confirm('Delete?') as unknown as Promise<boolean>;
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).resolves.toBe(true);
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|confirm', { message: 'Delete?' });
    invoke.mockResolvedValueOnce(false);
    await expect(window.confirm('Again?') as unknown as Promise<boolean>).resolves.toBe(false);
  });
});
