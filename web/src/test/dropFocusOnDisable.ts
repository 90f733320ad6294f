// The web view takes the focus from a control that becomes disabled and leaves it on the page
// body; jsdom keeps it on the control. This does what the web view does, for the tests of where
// the focus goes after a control has disabled itself while it worked.
export function dropFocusOnDisable(): () => void {
  const observer = new MutationObserver(() => {
    const active = document.activeElement;
    if (!(active instanceof HTMLElement) || !active.hasAttribute('disabled')) return;
    // jsdom blurs only what can take the focus: the control is enabled for that moment.
    active.removeAttribute('disabled');
    active.blur();
    active.setAttribute('disabled', '');
  });
  observer.observe(document.body, { attributes: true, attributeFilter: ['disabled'], subtree: true });
  return () => observer.disconnect();
}
