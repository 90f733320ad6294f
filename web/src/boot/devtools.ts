// Ctrl+Shift+I (Cmd+Shift+I): the window shell offers pages no way to open the web view's
// developer tools, so the key is recognised and has no effect. Nothing here may break the page.
export function isDevToolsKey(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && event.shiftKey && (event.key === 'I' || event.key === 'i');
}

export function registerDevToolsKey(target: Window = window): void {
  try {
    target.addEventListener('keydown', (event) => {
      if (!isDevToolsKey(event)) return;
      // No window operation to call; intentionally nothing.
    });
  } catch {
    // ignore
  }
}
