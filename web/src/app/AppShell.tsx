// The screen switcher: one screen at a time, chosen by the application menu, the start-up
// sign-in test and the few callbacks handed to screens.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listen } from '@webshell/api/core';
import { sendFeedback } from '../api/feedback';
import type { FeedbackSubmission } from '../api/types';
import { isScreenId, type ScreenId } from './screenIds';
import { SCREENS, type ShellCallbacks } from './screens';
import { runStartupTest } from './startupTest';
import { loadAppVersion } from '../shared/appVersion';
import { errorMessage } from '../shared/errorText';
import { textOf } from '../shared/text';
import { UpdatesArea } from './updates/UpdatesArea';
import { uiFont } from '../ui/theme';

export function navTarget(payload: unknown, signedIn: boolean): ScreenId | null {
  const text = textOf(payload);
  if (!isScreenId(text)) return null;
  return text === 'signin' && signedIn ? 'account' : text;
}

export function AppShell() {
  const [screen, setScreen] = useState<ScreenId>('signin');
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

    void runStartupTest().then((verdict) => {
      if (!mounted || verdict === null) return;
      signedIn.current = verdict === 'signed-in';
      if (verdict === 'signed-in') setScreen((current) => (current === 'signin' ? 'account' : current));
      else setScreen('signin');
    });

    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  const submitFeedback = useCallback((submission: FeedbackSubmission) => {
    sendFeedback(submission).then(
      () => setScreen('account'),
      (error: unknown) => window.alert(`Failed to send: ${errorMessage(error)}`),
    );
  }, []);

  const callbacks = useMemo<ShellCallbacks>(
    () => ({
      signedIn: () => setScreen('account'),
      closeFeedback: () => setScreen('account'),
      submitFeedback,
    }),
    [submitFeedback],
  );

  const entry = SCREENS[screen];
  return (
    <div style={{ fontFamily: uiFont }}>
      <UpdatesArea onViewUpdate={() => setScreen('about')} loadVersion={loadAppVersion} />
      {/* Keyed by the screen: a screen is created when it becomes current and discarded with
          its state when another one does. */}
      {entry ? <Fragment key={screen}>{entry(callbacks)}</Fragment> : null}
    </div>
  );
}
