import { fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { runBootSequence } from '../boot/sequence';
import { FeedbackDialog } from '../screens/feedback/FeedbackDialog';
import { fakeService, json } from '../test/fakeService';
import { fakeShell } from '../test/fakeShell';
import { clearLogRing, recentLogLines, recordLogLine } from './logRing';
import { withoutAccountDetails } from './privacy';

beforeEach(() => {
  clearLogRing();
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('account details in log lines', () => {
  it.each([
    ['Boot: getUserMe ok, userId=ann.lee+x@example.co.uk', 'Boot: getUserMe ok, userId=<email>'],
    ['Boot: getUserMe ok, userId=me@localhost', 'Boot: getUserMe ok, userId=<email>'],
    ['Boot: getUserMe ok, userId=<none>', 'Boot: getUserMe ok, userId=<none>'],
    ['{"user_id":42,"email":"ann@example.com"}', '{"user_id":<account>,"email":"<email>"}'],
    ['userId=17 done', 'userId=<account> done'],
    ['restoreDownload user_42/sources/p/q.txt failed', 'restoreDownload <account>/sources/p/q.txt failed'],
    ['forbidden path: /home/ann/Pictures/2019 trip/a.jpg', 'forbidden path: <home path> trip/a.jpg'],
    ['write failed: "/home/ann/x.txt" (EACCES)', 'write failed: "<home path>" (EACCES)'],
    ['dest /Users/ann/Restored ok', 'dest <home path> ok'],
    ['dest /root/restore ok', 'dest <home path> ok'],
    ['dest C:\\Users\\Ann\\Restored\\a.txt ok', 'dest <home path> ok'],
    ['dest \\\\?\\C:\\Users\\Ann\\a.txt ok', 'dest <home path> ok'],
    ['dest C:/Users/Ann/a.txt ok', 'dest <home path> ok'],
    ['dest ~/Restored ok', 'dest <home path> ok'],
  ])('%j becomes %j', (line, expected) => {
    expect(withoutAccountDetails(line)).toBe(expected);
  });

  it.each([
    'Boot: ensureBackend resolved',
    '[updates] version info: {"latest":"1.2.0","platform":"windows"}',
    'restoreItemDone HTTP 500',
    'dest /srv/backup/homework/a.txt ok',
    'dest /mnt/home/a.txt ok',
    'GET /dirs failed: 503',
  ])('leaves %j as it is', (line) => {
    expect(withoutAccountDetails(line)).toBe(line);
  });
});

describe('feedback sent with the defaults after a normal boot', () => {
  it('carries the boot lines without the signed-in e-mail, while the shell still prints it', async () => {
    const shell = fakeShell();
    fakeService().on('GET', '/health', json({})).on('GET', '/v2/user/me', json({ email: 'ann@example.com' }));
    await runBootSequence({ isUnmounted: () => false, fail: () => undefined });
    recordLogLine('error', ['restorePlan failed:', new Error('forbidden path: /home/ann/Restored')]);

    const onSubmit = vi.fn();
    render(createElement(FeedbackDialog, { onClose: () => undefined, onSubmit }));
    fireEvent.change(screen.getByLabelText('Message'), { target: { value: 'It works' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));

    const sent = JSON.stringify(onSubmit.mock.calls[0][0]);
    expect(sent).toContain('Boot: getUserMe ok, userId=<email>');
    expect(sent).toContain('forbidden path: <home path>');
    expect(sent).not.toMatch(/ann@example\.com|\/home\/ann/);
    expect(recentLogLines(200).join('\n')).not.toContain('ann@example.com');
    // The standard-output line is the shell's and keeps the address.
    expect(shell.calls('ql_debug_log').map((call) => call.args.line)).toContain(
      'Boot: getUserMe ok, userId=ann@example.com',
    );
  });
});
