// The screen switcher: one screen at a time, chosen by the application menu, the start-up
// sign-in test and the few callbacks handed to screens.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listen } from '@webshell/api/core';
import { sendFeedback } from '../api/feedback';
import type { FeedbackSubmission } from '../api/types';
import { isScreenId, type ScreenId } from './screenIds';
import { SCREENS, type ShellCallbacks } from './screens';
import { checkStartupSignIn } from './startupSignIn';
import { loadAppVersion } from '../shared/appVersion';
import { errorMessage } from '../shared/errorText';
import { textOf } from '../shared/text';
import { ScreenBoundary } from './ScreenBoundary';
import { UpdatesArea } from './updates/UpdatesArea';
import { focusScreenHeading } from '../ui/focus';
import { uiFont } from '../ui/theme';

export function navTarget(payload: unknown, signedIn: boolean): ScreenId | null {
  const text = textOf(payload);
  if (!isScreenId(text)) return null;
  return text === 'signin' && signedIn ? 'account' : text;
}

// The screen shown, and how often it was built afresh after a fault (its key changes then).
interface Shown {
  id: ScreenId;
  generation: number;
  faulted: boolean;
}

// Choosing the screen already shown changes nothing, unless it failed: then it starts afresh.
function choose(shown: Shown, id: ScreenId): Shown {
  if (shown.id !== id) return { id, generation: shown.generation, faulted: false };
  return shown.faulted ? { id, generation: shown.generation + 1, faulted: false } : shown;
}

export function AppShell() {
  const [shown, setShown] = useState<Shown>({ id: 'signin', generation: 0, faulted: false });
  const setScreen = useCallback((id: ScreenId) => setShown((current) => choose(current, id)), []);
  // Read by the nav handler only; a ref so that the handler sees the latest value.
  const signedIn = useRef(false);

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    listen<unknown>('nav', (event) => {
      const target = navTarget(event.payload, signedIn.current);
      if (target) setScreen(target);
    })
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch(() => undefined);

    void checkStartupSignIn().then((verdict) => {
      if (!mounted || verdict === null) return;
      signedIn.current = verdict === 'signed-in';
      if (verdict === 'signed-in') setShown((current) => (current.id === 'signin' ? choose(current, 'account') : current));
      else setScreen('signin');
    });

    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [setScreen]);

  // A send that completes after the user has left the dialog (or opened a new one) leaves the
  // screen alone: only the dialog it came from is closed by it.
  const submitFeedback = useCallback((submission: FeedbackSubmission) => {
    const from = shown;
    sendFeedback(submission).then(
      () => setShown((current) => (current === from ? choose(current, 'account') : current)),
      (error: unknown) => window.alert(`Failed to send: ${errorMessage(error)}`),
    );
  }, [shown]);

  const callbacks = useMemo<ShellCallbacks>(
    () => ({
      signedIn: () => setScreen('account'),
      closeFeedback: () => setScreen('account'),
      submitFeedback,
    }),
    [setScreen, submitFeedback],
  );

  const markFaulted = useCallback(() => setShown((current) => ({ ...current, faulted: true })), []);

  // A screen chosen anew takes the focus to its heading; the one shown first leaves it alone.
  const screenBox = useRef<HTMLDivElement>(null);
  const screenKey = `${shown.id}:${shown.generation}`;
  const focusedKey = useRef(screenKey);
  useEffect(() => {
    if (focusedKey.current === screenKey) return;
    focusedKey.current = screenKey;
    focusScreenHeading(screenBox.current);
  }, [screenKey]);

  const entry = SCREENS[shown.id];
  return (
    <div style={{ fontFamily: uiFont }}>
      <UpdatesArea onViewUpdate={() => setScreen('about')} loadVersion={loadAppVersion} />
      {/* Keyed by the screen: a screen is created when it becomes current and discarded with
          its state when another one does. */}
      <div ref={screenBox}>
        {entry ? (
          <ScreenBoundary key={screenKey} onFault={markFaulted}>
            {entry(callbacks)}
          </ScreenBoundary>
        ) : null}
      </div>
    </div>
  );
}
