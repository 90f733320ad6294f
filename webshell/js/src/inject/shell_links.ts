// Injected into every page by the shell plug-in: a click on a link that opens a new window for
// an outside address hands the address to the system's handler instead.
import { ipc } from '../ipc';

const OUTSIDE = ['http://', 'https://', 'mailto:', 'tel:'];

function linkOf(target: EventTarget | null): HTMLAnchorElement | null {
  let node = target instanceof Node ? target : null;
  while (node) {
    if (node instanceof HTMLAnchorElement) return node;
    node = node.parentNode;
  }
  return null;
}

document.addEventListener('click', (event: MouseEvent) => {
  if (event.defaultPrevented) return;
  const link = linkOf(event.target);
  if (!link || link.target !== '_blank') return;
  const href = link.href;
  if (!OUTSIDE.some((prefix) => href.startsWith(prefix))) return;
  event.preventDefault();
  try {
    ipc()
      .invoke('plugin:shell|open', { url: href })
      .catch(() => undefined);
  } catch {
    // No bridge in this page: nothing can open the address.
  }
});
