import { useState } from 'react';
import type { FeedbackSubmission } from '../api/types';
import { SCREEN_IDS, type ScreenId } from '../app/screenIds';
import type { ScreenEntry } from '../app/screens';

// Probe screens for the App shell's tests: each counts its starts and keeps a little state of its
// own, so a test can see whether a screen was started again.
export const starts: ScreenId[] = [];
// Screens whose drawing throws, as a screen does when a reply field has an unexpected type.
export const faulty = new Set<ScreenId>();

function Probe({ id, actions }: { id: ScreenId; actions?: Record<string, () => void> }) {
  const [clicks, setClicks] = useState(() => {
    starts.push(id);
    return 0;
  });
  if (faulty.has(id)) throw new Error(`${id} could not draw a row`);
  return (
    <div>
      <h1>{id} screen</h1>
      <button onClick={() => setClicks((n) => n + 1)}>{`${id} clicks ${clicks}`}</button>
      {Object.entries(actions ?? {}).map(([label, run]) => (
        <button key={label} onClick={run}>
          {label}
        </button>
      ))}
    </div>
  );
}

export const submission: FeedbackSubmission = { message: 'typed', includeLog: true, includeSummary: false, contact: 'me@x.org' };

export const SCREENS: Record<string, ScreenEntry> = {};
for (const id of SCREEN_IDS) SCREENS[id] = () => <Probe id={id} />;
SCREENS.signin = (shell) => <Probe id="signin" actions={{ 'complete sign-in': shell.signedIn }} />;
SCREENS.feedback = (shell) => (
  <Probe id="feedback" actions={{ close: shell.closeFeedback, send: () => shell.submitFeedback(submission) }} />
);
