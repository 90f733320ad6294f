// Which component each screen shows. Each screen's folder adds one import and one row here.
// Only the sign-in screen and the feedback dialog are handed anything: no other screen can
// change the current screen.
import { createElement, type ReactElement } from 'react';
import type { FeedbackSubmission } from '../api/types';
import type { ScreenId } from './screenIds';
import { SignInScreen } from '../screens/signin/SignInScreen';
import { AccountScreen } from '../screens/account/AccountScreen';
import { WatchedFoldersScreen } from '../screens/watches/WatchedFoldersScreen';
import { QueueScreen } from '../screens/queue/QueueScreen';
import { SettingsScreen } from '../screens/settings/SettingsScreen';
import { RestoreScreen } from '../screens/restore/RestoreScreen';
import { FeedbackDialog } from '../screens/feedback/FeedbackDialog';
import { AboutScreen } from '../screens/about/AboutScreen';

export interface ShellCallbacks {
  // SignInScreen's completion: shows the Account screen.
  signedIn: () => void;
  // FeedbackDialog's close and submit.
  closeFeedback: () => void;
  submitFeedback: (submission: FeedbackSubmission) => void;
}

export type ScreenEntry = (shell: ShellCallbacks) => ReactElement;

export const SCREENS: Partial<Record<ScreenId, ScreenEntry>> = {
  signin: (shell) => createElement(SignInScreen, { onDone: shell.signedIn }),
  account: () => createElement(AccountScreen),
  watches: () => createElement(WatchedFoldersScreen),
  queue: () => createElement(QueueScreen),
  settings: () => createElement(SettingsScreen),
  restore: () => createElement(RestoreScreen),
  feedback: (shell) => createElement(FeedbackDialog, { onClose: shell.closeFeedback, onSubmit: shell.submitFeedback }),
  about: () => createElement(AboutScreen),
};
