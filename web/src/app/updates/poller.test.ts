import { fakeService, json, status, type FakeService } from '../../test/fakeService';
import { fakeShell, type FakeShell } from '../../test/fakeShell';
import { loadAppVersion } from '../../shared/appVersion';
import { clearLogRing, recentLogLines } from '../../shared/logRing';
import { getAppVersion } from './desktop';
import { DISMISSED_MESSAGES_KEY, DISMISSED_VERSION_KEY, parseDismissedIds } from './dismissals';
import { createUpdatePoller, UPDATE_POLL_MS, type UpdatePoller, type UpdatesView } from './poller';
import { installFakeNotifications, type FakeNotifications } from '../../test/fakeNotifications';

const VERSION = '/v2/public/client/version';
const MESSAGES = '/v2/public/messages';

let service: FakeService;
let shell: FakeShell;
let notifications: FakeNotifications;
let views: UpdatesView[];
const pollers: UpdatePoller[] = [];
let consoleLog: ReturnType<typeof vi.spyOn>;
let consoleWarn: ReturnType<typeof vi.spyOn>;
let consoleError: ReturnType<typeof vi.spyOn>;

function newPoller(): UpdatePoller {
  const poller = createUpdatePoller({
    getAppVersion: () => getAppVersion(loadAppVersion),
    onChange: (view) => views.push(view),
  });
  pollers.push(poller);
  return poller;
}

function lastView(): UpdatesView {
  return views[views.length - 1] ?? { banner: null, notice: null };
}

function versionReply(value: unknown) {
  service.on('GET', VERSION, json(value));
}

function messagesReply(messages: unknown) {
  service.on('GET', MESSAGES, json({ messages }));
}

beforeEach(() => {
  localStorage.clear();
  clearLogRing();
  views = [];
  service = fakeService();
  shell = fakeShell().answer('plugin:app|version', () => '1.0.0');
  notifications = installFakeNotifications('granted');
  consoleLog = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  for (const poller of pollers.splice(0)) poller.stop();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the version check', () => {
  it('asks for this platform, the stable channel and the current version, fresh', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0; Win64; x64)');
    versionReply({ latest: '1.0.0' });
    messagesReply([]);
    await newPoller().start();
    const [request] = service.requestsTo('GET', VERSION);
    expect(request.query).toBe('?platform=windows&channel=stable&current=1.0.0');
    expect(request.cache).toBe('no-store');
    expect(service.requestsTo('GET', MESSAGES)[0].query).toBe('?platform=windows&channel=stable&version=1.0.0');
    expect(consoleLog).toHaveBeenCalledWith('[updates] pollOnce: platform=', 'windows', 'channel=', 'stable', 'version=', '1.0.0');
  });

  it.each([
    ['a different newer version', { latest: '1.1.0', notes: 'Faster uploads' }, { latest: '1.1.0', notes: 'Faster uploads', mandatory: false }],
    ['an older version (any difference counts)', { latest: '0.9.0' }, { latest: '0.9.0', notes: null, mandatory: false }],
    ['a mandatory update', { latest: '2.0.0', mandatory: true }, { latest: '2.0.0', notes: null, mandatory: true }],
    ['mandatory given as the text "true"', { latest: '2.0.0', mandatory: 'true' }, { latest: '2.0.0', notes: null, mandatory: false }],
    ['the same version', { latest: '1.0.0', mandatory: true }, null],
    ['no latest', { notes: 'x' }, null],
    ['an empty latest', { latest: '' }, null],
  ])('%s', async (_name, reply, banner) => {
    versionReply(reply);
    messagesReply([]);
    await newPoller().start();
    expect(lastView().banner).toEqual(banner);
  });

  it('clears a banner it showed before once latest equals the version', async () => {
    const poller = newPoller();
    service.once('GET', VERSION, json({ latest: '1.1.0' }));
    versionReply({ latest: '1.0.0' });
    messagesReply([]);
    await poller.start();
    expect(lastView().banner?.latest).toBe('1.1.0');
    await poller.pollOnce();
    expect(lastView().banner).toBeNull();
  });

  it('keeps the banner and skips the notices on a JSON null reply', async () => {
    const poller = newPoller();
    service.once('GET', VERSION, json({ latest: '1.1.0' }));
    versionReply(null);
    messagesReply([{ id: 1, title: 'Hi' }]);
    await poller.start();
    await poller.pollOnce();
    expect(lastView().banner?.latest).toBe('1.1.0');
    expect(service.requestsTo('GET', VERSION)).toHaveLength(2);
    expect(service.requestsTo('GET', MESSAGES)).toHaveLength(1);
  });

  it('still checks the notices after a failed version request, and logs it as an error', async () => {
    service.on('GET', VERSION, status(503));
    messagesReply([{ id: 4, title: 'Maintenance' }]);
    await newPoller().start();
    expect(lastView()).toEqual({ banner: null, notice: { id: 4, title: 'Maintenance' } });
    expect(consoleError).toHaveBeenCalledWith('[updates] error during version check:', new Error('client/version HTTP 503'));
  });

  it('shows every non-empty latest when the application version cannot be read', async () => {
    shell.answer('plugin:app|version', () => {
      throw 'not allowed';
    });
    versionReply({ latest: '1.0.0' });
    messagesReply([]);
    await newPoller().start();
    expect(service.requestsTo('GET', VERSION)[0].query).toBe('?platform=macos&channel=stable&current=');
    expect(lastView().banner?.latest).toBe('1.0.0');
    expect(consoleError).toHaveBeenCalledWith('[updates] getAppVersion error:', 'not allowed');
  });
});

describe('dismissals', () => {
  it.each([
    ['["5","x",6]', [5, 6]],
    ['[3,7]', [3, 7]],
    ['not json', []],
    ['{"a":1}', []],
    ['', []],
    [null, []],
  ])('%j reads as %j', (stored, ids) => {
    expect(Array.from(parseDismissedIds(stored))).toEqual(ids);
  });

  it('a dismissed 1.2.0 does not hide 1.2.1', async () => {
    localStorage.setItem(DISMISSED_VERSION_KEY, '1.2.0');
    versionReply({ latest: '1.2.1' });
    messagesReply([]);
    await newPoller().start();
    expect(lastView().banner?.latest).toBe('1.2.1');
  });

  it('a dismissed optional version stays hidden', async () => {
    localStorage.setItem(DISMISSED_VERSION_KEY, '1.2.0');
    versionReply({ latest: '1.2.0' });
    messagesReply([]);
    await newPoller().start();
    expect(lastView().banner).toBeNull();
    expect(notifications.shown).toEqual([]);
    expect(consoleLog).toHaveBeenCalledWith('[updates] latest version was dismissed by user; skipping banner');
  });

  it('never hides a mandatory update because of a stored dismissal', async () => {
    localStorage.setItem(DISMISSED_VERSION_KEY, '1.2.0');
    versionReply({ latest: '1.2.0', mandatory: true });
    messagesReply([]);
    await newPoller().start();
    expect(lastView().banner).toEqual({ latest: '1.2.0', notes: null, mandatory: true });
  });

  it('"Dismiss" stores the version and hides it from the next poll on', async () => {
    const poller = newPoller();
    versionReply({ latest: '1.3.0' });
    messagesReply([]);
    await poller.start();
    poller.dismissUpdate();
    expect(lastView().banner).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBe('1.3.0');
    await poller.pollOnce();
    expect(lastView().banner).toBeNull();
  });

  it('"Remind me later" hides a mandatory banner only until the next poll, storing nothing', async () => {
    const poller = newPoller();
    versionReply({ latest: '2.0.0', mandatory: true });
    messagesReply([]);
    await poller.start();
    poller.remindLater();
    expect(lastView().banner).toBeNull();
    expect(localStorage.getItem(DISMISSED_VERSION_KEY)).toBeNull();
    await poller.pollOnce();
    expect(lastView().banner?.latest).toBe('2.0.0');
    expect(notifications.shown).toHaveLength(1);
  });

  it('a storage that cannot be written still hides until reload', async () => {
    const poller = newPoller();
    versionReply({ latest: '1.3.0' });
    messagesReply([{ id: 1 }]);
    await poller.start();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    poller.dismissUpdate();
    poller.dismissNotice();
    await poller.pollOnce();
    expect(lastView()).toEqual({ banner: null, notice: null });
  });
});

describe('desktop notifications', () => {
  it('announces a version once per page, and again after a reload', async () => {
    versionReply({ latest: '1.1.0' });
    messagesReply([]);
    const first = newPoller();
    await first.start();
    await first.pollOnce();
    expect(notifications.shown).toEqual([
      { title: 'Quillorant update available', body: 'Version 1.1.0 is available. Open Quillorant to update.' },
    ]);
    expect(consoleLog).toHaveBeenCalledWith('[updates] update already notified, banner refreshed');
    await newPoller().start();
    expect(notifications.shown).toHaveLength(2);
  });

  it('words a mandatory update as required', async () => {
    versionReply({ latest: '2.0.0', mandatory: true });
    messagesReply([]);
    await newPoller().start();
    expect(notifications.shown).toEqual([
      { title: 'Quillorant update required', body: 'Version 2.0.0 is required. Please update soon.' },
    ]);
  });

  it('with permission denied shows banner and card, counts the version as announced but not the messages', async () => {
    notifications.setPermission('denied');
    versionReply({ latest: '1.1.0' });
    messagesReply([{ id: 9, title: 'Planned downtime', body: 'Sunday' }]);
    const poller = newPoller();
    await poller.start();
    expect(lastView().banner?.latest).toBe('1.1.0');
    expect(lastView().notice?.id).toBe(9);
    expect(notifications.shown).toEqual([]);
    expect(consoleWarn).toHaveBeenCalledWith('[updates] notification permission denied');
    expect(consoleWarn).toHaveBeenCalledWith('[updates] notification permission not granted, skipping update popup');
    expect(consoleWarn).toHaveBeenCalledWith(
      '[updates] notification permission not granted, skipping toast; in-app card will still show',
    );

    notifications.setPermission('granted');
    await poller.pollOnce();
    expect(notifications.shown).toEqual([{ title: 'Planned downtime', body: 'Sunday' }]);
  });

  it('asks an undecided user at each poll and uses the answer', async () => {
    notifications.setPermission('default');
    versionReply({ latest: '1.0.0' });
    messagesReply([{ id: 1, title: 'A' }]);
    const poller = newPoller();
    await poller.start();
    expect(notifications.requests).toBe(1);
    expect(notifications.shown).toEqual([]);
    notifications.answerRequestWith('granted');
    await poller.pollOnce();
    expect(notifications.requests).toBe(2);
    expect(notifications.shown).toEqual([{ title: 'A', body: '' }]);
    expect(consoleLog).toHaveBeenCalledWith('[updates] notification permission:', 'granted');
  });

  it('gets by without a Notification API', async () => {
    vi.stubGlobal('Notification', undefined);
    versionReply({ latest: '1.1.0' });
    messagesReply([{ id: 1 }]);
    await newPoller().start();
    expect(lastView().banner?.latest).toBe('1.1.0');
    expect(lastView().notice?.id).toBe(1);
    expect(consoleWarn).toHaveBeenCalledWith('[updates] Notification API not available');
  });

  it('a notification that cannot be made is an error of the check; the poll goes on', async () => {
    notifications.failCreation();
    versionReply({ latest: '1.1.0' });
    messagesReply([{ id: 1 }]);
    await newPoller().start();
    expect(lastView().banner?.latest).toBe('1.1.0');
    expect(lastView().notice?.id).toBe(1);
    expect(consoleError).toHaveBeenCalledWith('[updates] error during version check:', expect.any(TypeError));
    expect(consoleError).toHaveBeenCalledWith('[updates] error during messages fetch:', expect.any(TypeError));
  });
});

describe('the notice check', () => {
  it('three new messages: three notifications in order, the card shows the first; the second after dismissing', async () => {
    versionReply({ latest: '1.0.0' });
    messagesReply([
      { id: 1, title: 'One', body: 'b1', severity: 'warning' },
      { id: 2, title: '', body: 'b2' },
      { id: 3, title: 'Three' },
    ]);
    const poller = newPoller();
    await poller.start();
    expect(notifications.shown).toEqual([
      { title: 'One', body: 'b1' },
      { title: 'Quillorant notice', body: 'b2' },
      { title: 'Three', body: '' },
    ]);
    expect(lastView().notice?.id).toBe(1);

    poller.dismissNotice();
    expect(lastView().notice).toBeNull();
    expect(localStorage.getItem(DISMISSED_MESSAGES_KEY)).toBe('[1]');
    await poller.pollOnce();
    expect(lastView().notice?.id).toBe(2);
    expect(notifications.shown).toHaveLength(3);
    expect(consoleLog).toHaveBeenCalledWith('[updates] message already seen, id=', 2);
  });

  it('tries to bring the window forward after each new message; the refusal is logged and the poll goes on', async () => {
    shell.answer('plugin:window|show', () => {
      throw 'plugin:window|show not allowed';
    });
    versionReply({ latest: '1.0.0' });
    messagesReply([{ id: 1 }, { id: 2 }]);
    await newPoller().start();
    expect(notifications.shown).toHaveLength(2);
    expect(shell.calls('plugin:window|show')).toHaveLength(2);
    expect(shell.calls('plugin:window|set_focus')).toHaveLength(0);
    expect(consoleError).toHaveBeenCalledWith('[updates] showMainWindow error:', 'plugin:window|show not allowed');
  });

  it.each([
    ['a numeric text id', [{ id: '7', title: 'Text id' }]],
    ['no id', [{ title: 'No id' }]],
    ['entries that are not records', [null, 5, 'x']],
  ])('never shows or announces %s', async (_name, messages) => {
    versionReply({ latest: '1.0.0' });
    messagesReply(messages);
    await newPoller().start();
    expect(lastView().notice).toBeNull();
    expect(notifications.shown).toEqual([]);
    expect(consoleLog).toHaveBeenCalledWith('[updates] all messages dismissed; clearing systemNotice');
  });

  it('leaves out the ids stored as dismissed, "5" included', async () => {
    localStorage.setItem(DISMISSED_MESSAGES_KEY, '["5","x",6]');
    versionReply({ latest: '1.0.0' });
    messagesReply([{ id: 5 }, { id: 6 }, { id: 7, title: 'Seven' }]);
    const poller = newPoller();
    await poller.start();
    expect(lastView().notice?.id).toBe(7);
    expect(notifications.shown).toEqual([{ title: 'Seven', body: '' }]);
    poller.dismissNotice();
    expect(JSON.parse(localStorage.getItem(DISMISSED_MESSAGES_KEY) ?? '')).toEqual([5, 6, 7]);
  });

  it('an empty list takes the card away; a failed fetch keeps it', async () => {
    const poller = newPoller();
    versionReply({ latest: '1.0.0' });
    service.once('GET', MESSAGES, json({ messages: [{ id: 1 }] }));
    service.once('GET', MESSAGES, status(500));
    service.on('GET', MESSAGES, json({ messages: [] }));
    await poller.start();
    await poller.pollOnce();
    expect(lastView().notice?.id).toBe(1);
    expect(consoleError).toHaveBeenCalledWith('[updates] error during messages fetch:', new Error('public/messages HTTP 500'));
    await poller.pollOnce();
    expect(lastView().notice).toBeNull();
  });
});

describe('lifetime', () => {
  it('polls at start and then every 30 minutes from the end of the first poll', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    service.once('GET', VERSION, 'refuse');
    service.once('GET', MESSAGES, 'refuse');
    versionReply({ latest: '1.1.0' });
    messagesReply([]);
    const poller = newPoller();
    await poller.start();
    expect(lastView().banner).toBeNull();
    await vi.advanceTimersByTimeAsync(UPDATE_POLL_MS - 1);
    expect(service.requestsTo('GET', VERSION)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.requestsTo('GET', VERSION)).toHaveLength(2);
    expect(lastView().banner?.latest).toBe('1.1.0');
    poller.stop();
    await vi.advanceTimersByTimeAsync(UPDATE_POLL_MS * 2);
    expect(service.requestsTo('GET', VERSION)).toHaveLength(2);
  });

  it('a poll under way when the shell goes ends after its reply, changes nothing and starts no timer', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let release!: (response: Response) => void;
    service.on('GET', VERSION, () => new Promise<Response>((resolve) => (release = resolve)));
    const poller = newPoller();
    const started = poller.start();
    await vi.waitFor(() => expect(service.requestsTo('GET', VERSION)).toHaveLength(1));
    poller.stop();
    release(json({ latest: '9.9.9' }));
    await started;
    expect(views).toEqual([]);
    expect(service.requestsTo('GET', MESSAGES)).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
    await poller.pollOnce();
    expect(consoleLog).toHaveBeenCalledWith('[updates] pollOnce: dead flag set, aborting');
    expect(consoleLog).toHaveBeenCalledWith('[updates] cleanup: marking dead and clearing timer');
  });

  it('its console lines reach the feedback log ring', async () => {
    service.on('GET', VERSION, status(500));
    messagesReply([]);
    await newPoller().start();
    const lines = recentLogLines(200).join('\n');
    expect(lines).toContain('[updates] initial pollOnce()');
    expect(lines).toContain('[error] [updates] error during version check: Error: client/version HTTP 500');
  });
});
