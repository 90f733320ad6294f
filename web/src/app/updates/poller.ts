// Update and notice polling: at the shell's mount and every 30 minutes, for the shell's lifetime.
import { fetchBroadcastMessages, fetchClientVersionInfo } from '../../api/updates';
import type { BroadcastMessage } from '../../api/types';
import { textOf } from '../../shared/text';
import {
  readDismissedIds,
  readDismissedVersion,
  writeDismissedIds,
  writeDismissedVersion,
} from './dismissals';
import {
  detectPlatform as detectPagePlatform,
  ensureNotificationPermission as askNotificationPermission,
  showDesktopNotification,
  showMainWindow as bringMainWindowForward,
  type Platform,
} from './desktop';
import { updatesLog as log } from './log';

export const UPDATE_POLL_MS = 30 * 60 * 1000;
export const UPDATE_CHANNEL = 'stable';

export interface UpdateBanner {
  latest: string;
  notes: string | null;
  mandatory: boolean;
}

export interface UpdatesView {
  banner: UpdateBanner | null;
  notice: BroadcastMessage | null;
}

export interface UpdatePollerDeps {
  getAppVersion: () => Promise<string>;
  onChange: (view: UpdatesView) => void;
  detectPlatform?: () => Platform;
  ensureNotificationPermission?: () => Promise<boolean>;
  notify?: (title: string, body: string) => void;
  showMainWindow?: () => Promise<void>;
}

export interface UpdatePoller {
  // Reads the dismissals, runs the first poll, then starts the 30-minute timer.
  start(): Promise<void>;
  pollOnce(): Promise<void>;
  // The shell has gone: polls under way end at their next check, no timer runs.
  stop(): void;
  // "Dismiss" on an optional-update banner.
  dismissUpdate(): void;
  // "Remind me later" on a mandatory-update banner: hidden until the next poll.
  remindLater(): void;
  // "Dismiss" on the notice card.
  dismissNotice(): void;
  view(): UpdatesView;
}

export function updateNotification(latest: string, mandatory: boolean): { title: string; body: string } {
  return mandatory
    ? { title: 'Quillorant update required', body: `Version ${latest} is required. Please update soon.` }
    : { title: 'Quillorant update available', body: `Version ${latest} is available. Open Quillorant to update.` };
}

function hasNumericId(entry: unknown): entry is BroadcastMessage & { id: number } {
  return (
    entry !== null &&
    typeof entry === 'object' &&
    typeof (entry as { id?: unknown }).id === 'number' &&
    Number.isFinite((entry as { id: number }).id)
  );
}

export function createUpdatePoller(deps: UpdatePollerDeps): UpdatePoller {
  const detectPlatform = deps.detectPlatform ?? detectPagePlatform;
  const ensurePermission = deps.ensureNotificationPermission ?? askNotificationPermission;
  const notify = deps.notify ?? showDesktopNotification;
  const showMainWindow = deps.showMainWindow ?? bringMainWindowForward;

  let banner: UpdateBanner | null = null;
  let systemNotice: BroadcastMessage | null = null;
  let dismissedVersion: string | null = null;
  let dismissedMessageIds = new Set<number>();
  let notifiedVersion: string | null = null;
  const seenMessageIds = new Set<number>();
  let dead = false;
  let timer: ReturnType<typeof setInterval> | null = null;

  const view = (): UpdatesView => ({ banner, notice: systemNotice });
  const changed = () => {
    if (!dead) deps.onChange(view());
  };
  const setBanner = (next: UpdateBanner | null) => {
    banner = next;
    changed();
  };
  const setNotice = (next: BroadcastMessage | null) => {
    systemNotice = next;
    changed();
  };

  // false: the whole poll ends here (the shell went away, or the service had no version info).
  async function checkVersion(platform: Platform, current: string): Promise<boolean> {
    try {
      log.log('calling fetchClientVersionInfo');
      const info = await fetchClientVersionInfo(platform, UPDATE_CHANNEL, current);
      log.log('version info:', info);
      if (dead || !info) return false;

      const latest = textOf(info.latest);
      const mandatory = info.mandatory === true;
      let due = latest !== '' && latest !== current;
      if (due && !mandatory && latest === dismissedVersion) {
        log.log('latest version was dismissed by user; skipping banner');
        due = false;
      }
      if (!due) {
        log.log('no update; clearing banner');
        setBanner(null);
        return true;
      }

      setBanner({ latest, notes: info.notes === undefined || info.notes === null ? null : textOf(info.notes), mandatory });
      if (latest !== notifiedVersion) {
        log.log('new update available:', latest);
        // Marked before asking, so a version is announced at most once per page even when no
        // notification could be shown.
        notifiedVersion = latest;
        if (await ensurePermission()) {
          const { title, body } = updateNotification(latest, mandatory);
          notify(title, body);
        } else {
          log.warn('notification permission not granted, skipping update popup');
        }
      } else {
        log.log('update already notified, banner refreshed');
      }
    } catch (error) {
      log.error('error during version check:', error);
    }
    return true;
  }

  async function checkMessages(platform: Platform, current: string): Promise<void> {
    try {
      log.log('calling fetchBroadcastMessages');
      const list: unknown = await fetchBroadcastMessages(platform, UPDATE_CHANNEL, current);
      log.log('messages:', list);
      if (dead || !Array.isArray(list) || list.length === 0) {
        log.log('no messages to show; clearing systemNotice');
        setNotice(null);
        return;
      }
      // Only entries with a numeric id are shown or announced; a numeric text does not count.
      const candidates = (list as unknown[]).filter(hasNumericId).filter((m) => !dismissedMessageIds.has(m.id));
      if (candidates.length === 0) {
        log.log('all messages dismissed; clearing systemNotice');
        setNotice(null);
        return;
      }
      setNotice(candidates[0]);
      if (!(await ensurePermission())) {
        // Nothing is marked as seen, so each is announced once permission is granted.
        log.warn('notification permission not granted, skipping toast; in-app card will still show');
        return;
      }
      for (const message of candidates) {
        if (seenMessageIds.has(message.id)) {
          log.log('message already seen, id=', message.id);
          continue;
        }
        seenMessageIds.add(message.id);
        log.log('showing new message id=', message.id);
        notify(textOf(message.title) || 'Quillorant notice', textOf(message.body));
        await showMainWindow();
      }
    } catch (error) {
      log.error('error during messages fetch:', error);
    }
  }

  async function pollOnce(): Promise<void> {
    if (dead) {
      log.log('pollOnce: dead flag set, aborting');
      return;
    }
    const platform = detectPlatform();
    const current = await deps.getAppVersion();
    log.log('pollOnce: platform=', platform, 'channel=', UPDATE_CHANNEL, 'version=', current);
    if (!(await checkVersion(platform, current))) return;
    await checkMessages(platform, current);
  }

  return {
    async start() {
      dismissedVersion = readDismissedVersion();
      dismissedMessageIds = readDismissedIds();
      log.log('polling effect mounted');
      log.log('initial pollOnce()');
      await pollOnce();
      if (dead) return;
      timer = setInterval(() => void pollOnce(), UPDATE_POLL_MS);
      log.log('interval set to 30min');
    },
    pollOnce,
    stop() {
      log.log('cleanup: marking dead and clearing timer');
      dead = true;
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
    dismissUpdate() {
      if (!banner) return;
      dismissedVersion = banner.latest;
      writeDismissedVersion(banner.latest);
      setBanner(null);
    },
    remindLater() {
      setBanner(null);
    },
    dismissNotice() {
      if (!systemNotice || typeof systemNotice.id !== 'number') return;
      dismissedMessageIds = new Set(dismissedMessageIds).add(systemNotice.id);
      writeDismissedIds(dismissedMessageIds);
      setNotice(null);
    },
    view,
  };
}
