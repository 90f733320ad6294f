// Where the keyboard's focus goes when a screen or a control changes under it.
import { useCallback, useEffect, useRef, type RefObject } from 'react';

const CAN_TAKE_FOCUS = 'a[href], button, input, select, textarea, [tabindex]';

// The elements that Tab reaches inside `root`, in document order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CAN_TAKE_FOCUS)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(':disabled'),
  );
}

// Tab and Shift+Tab go round inside `root` (a modal dialog), never out of it.
export function keepTabWithin(root: HTMLElement, event: KeyboardEvent): void {
  const stops = tabStops(root);
  if (stops.length === 0) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && root.contains(active);
  if (!inside || (event.shiftKey ? active === first : active === last)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
}

// Focuses an element that takes the focus only when told to (a heading).
export function focusByScript(el: HTMLElement | null | undefined): void {
  if (!el) return;
  if (!el.hasAttribute('tabindex')) el.tabIndex = -1;
  el.focus();
}

// A new screen: the focus goes to its heading, unless the screen has taken it itself.
export function focusScreenHeading(screen: HTMLElement | null): void {
  if (!screen || screen.contains(document.activeElement)) return;
  focusByScript(screen.querySelector<HTMLElement>('h1') ?? screen.querySelector<HTMLElement>('h2'));
}

// A control that disables itself while it works drops the focus to the page. Pressed while it
// had the focus (`pressed` at the start of its handler), it gets the focus back when `busy` ends;
// `fallback`, next to it, gets it when the control stays disabled (nothing left to act on). A
// focus that the user has put elsewhere meanwhile stays where it is.
export function useFocusReturn<T extends HTMLElement>(busy: boolean, fallback?: RefObject<HTMLElement | null>) {
  const ref = useRef<T>(null);
  const owed = useRef(false);
  const pressed = useCallback(() => {
    owed.current = ref.current !== null && document.activeElement === ref.current;
  }, []);
  useEffect(() => {
    if (busy || !owed.current) return;
    owed.current = false;
    const control = ref.current;
    const active = document.activeElement;
    if (active && active !== document.body && active !== control) return;
    if (control && !control.matches(':disabled')) control.focus();
    else focusByScript(fallback?.current);
  }, [busy, fallback]);
  return { ref, pressed };
}
