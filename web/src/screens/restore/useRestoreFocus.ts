// Where the keyboard's focus goes on the Restore screen while its controls turn themselves off or
// go away: "Plan" while it plans, the confirm box, and the run that "Yes, restore" starts. The
// focus follows the user's work (the plan's first control, the box's safe choice, the control
// that opened the box); a focus that the user has put elsewhere meanwhile stays where it is.
import { useEffect, useRef, type RefObject } from 'react';
import { focusByScript } from '../../ui/focus';

export interface RestoreFocusInput {
  planning: boolean;
  planDisabled: boolean;
  startDisabled: boolean;
  confirmOpen: boolean;
  // Changes when a run is shown; its card's heading is where the focus waits during a run.
  shownRun: unknown;
  progressHeading: RefObject<HTMLElement | null>;
}

// Whether the focus is nowhere (on the page body, where the web view leaves it when the focused
// control turns off or goes) or on one of the places this hook put it.
function focusIsOurs(...ours: (HTMLElement | null)[]): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || ours.includes(active as HTMLElement);
}

export function useRestoreFocus({ planning, planDisabled, startDisabled, confirmOpen, shownRun, progressHeading }: RestoreFocusInput) {
  const plan = useRef<HTMLButtonElement>(null);
  const start = useRef<HTMLButtonElement>(null);
  const planningNote = useRef<HTMLSpanElement>(null);
  const confirmCancel = useRef<HTMLButtonElement>(null);
  // What the focus is owed to: the plan once "Plan" pressed with the focus on it is done; "Start
  // Restore" once the confirm box it opened has closed.
  const owed = useRef<'plan' | 'start' | null>(null);

  // While it plans, "Plan" is off: the note that says so has the focus; then the plan's first
  // control, "Start Restore", or "Plan" again when the plan cannot be started yet.
  const wasPlanning = useRef(planning);
  useEffect(() => {
    const changed = wasPlanning.current !== planning;
    wasPlanning.current = planning;
    if (!changed || owed.current !== 'plan') return;
    if (planning) {
      if (focusIsOurs(plan.current)) focusByScript(planningNote.current);
      return;
    }
    owed.current = null;
    if (!focusIsOurs(plan.current)) return;
    (!startDisabled ? start.current : !planDisabled ? plan.current : null)?.focus();
  }, [planning, planDisabled, startDisabled]);

  // The box opens with the focus on its safe choice.
  useEffect(() => {
    if (confirmOpen) confirmCancel.current?.focus();
  }, [confirmOpen]);

  // Closed, the box gives the focus back to "Start Restore"; while a run keeps that off, the
  // run's card has it, until the run has ended.
  useEffect(() => {
    if (owed.current !== 'start' || confirmOpen) return;
    if (!focusIsOurs(start.current, progressHeading.current)) {
      owed.current = null;
      return;
    }
    if (!startDisabled) {
      start.current?.focus();
      owed.current = null;
    } else if (progressHeading.current && document.activeElement !== progressHeading.current) {
      focusByScript(progressHeading.current);
    }
  }, [confirmOpen, startDisabled, shownRun, progressHeading]);

  return {
    plan,
    start,
    planningNote,
    confirmCancel,
    // Called by "Plan" before it starts: the focus is owed only when "Plan" had it.
    planPressed: () => {
      if (document.activeElement === plan.current) owed.current = 'plan';
    },
    // Called by "Cancel" and "Yes, restore" as they close the box.
    confirmClosing: () => {
      owed.current = 'start';
    },
  };
}

export type RestoreFocus = ReturnType<typeof useRestoreFocus>;
