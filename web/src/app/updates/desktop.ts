// What the polling needs of the page and the window shell: the platform word, the application's
// version, desktop notifications and the window step after a new notice.
import { getCurrentWindow } from '@webshell/api/window';
import { readAppVersion } from '../../shared/appVersion';
import { pagePlatform, type Platform } from '../../shared/platform';
import { updatesLog } from './log';

export type { Platform };

export function detectPlatform(): Platform {
  return pagePlatform((error) => updatesLog.error('detectPlatform failed:', error));
}

export async function getAppVersion(load: () => Promise<string>): Promise<string> {
  let failed = false;
  const version = await readAppVersion(load, (error) => {
    failed = true;
    updatesLog.error('getAppVersion error:', error);
  });
  if (!failed) updatesLog.log('app version:', version);
  return version;
}

// A user who has not decided yet is asked again each time something is to be announced.
export async function ensureNotificationPermission(): Promise<boolean> {
  try {
    if (typeof window.Notification !== 'function') {
      updatesLog.warn('Notification API not available');
      return false;
    }
    const permission = window.Notification.permission;
    if (permission === 'granted') return true;
    if (permission !== 'denied') {
      const answer = await window.Notification.requestPermission();
      updatesLog.log('notification permission:', answer);
      return answer === 'granted';
    }
    updatesLog.warn('notification permission denied');
    return false;
  } catch (error) {
    updatesLog.error('ensureNotificationPermission error:', error);
    return false;
  }
}

// The window shell presents web notifications as the desktop's. Throws when one cannot be made.
export function showDesktopNotification(title: string, body: string): void {
  new window.Notification(title, { body });
}

// The access tables grant the pages neither showing nor focusing their window, so this is
// refused at the first call; the refusal is logged and the poll goes on.
export async function showMainWindow(): Promise<void> {
  try {
    const current = getCurrentWindow();
    await current.show();
    await current.setFocus();
  } catch (error) {
    updatesLog.error('showMainWindow error:', error);
  }
}
