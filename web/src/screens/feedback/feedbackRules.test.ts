import { clearLogRing, recordLogLine } from '../../shared/logRing';
import {
  composeFeedbackMessage,
  INCLUDE_LOG_KEYS,
  INCLUDE_SUMMARY_KEYS,
  loadLastSummary,
  readFirstBool,
  recentLogText,
  saveBool,
  type FeedbackParts,
} from './feedbackRules';

beforeEach(() => {
  localStorage.clear();
  clearLogRing();
});
afterEach(() => vi.restoreAllMocks());

describe('readFirstBool', () => {
  it.each([
    ['no key set', {}, true, true],
    ['no key set, fallback false', {}, false, false],
    ['the dialog choice wins over Settings', { 'ql.pref.feedback.includeLog': 'true', 'ql.settings.feedback.includeLog': 'false' }, true, true],
    ['Settings decides when the dialog has none', { 'ql.settings.feedback.includeLog': 'false' }, true, false],
    ['the third key decides last', { 'ql.settings.attachRecentLogSnippets': 'false' }, true, false],
    ['"TRUE" does not decide', { 'ql.pref.feedback.includeLog': 'TRUE', 'ql.settings.feedback.includeLog': 'false' }, true, false],
    ['"1" does not decide', { 'ql.pref.feedback.includeLog': '1', 'ql.settings.attachRecentLogSnippets': 'false' }, true, false],
    ['" false" does not decide', { 'ql.pref.feedback.includeLog': ' false' }, true, true],
    ['an empty text does not decide', { 'ql.pref.feedback.includeLog': '', 'ql.settings.feedback.includeLog': 'true' }, false, true],
  ])('%s', (_name, stored, fallback, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readFirstBool(INCLUDE_LOG_KEYS, fallback)).toBe(expected);
  });

  it('gives the fallback when storage cannot be read; saveBool ignores a failing write', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(readFirstBool(INCLUDE_SUMMARY_KEYS, true)).toBe(true);
    expect(loadLastSummary()).toBeNull();
    expect(() => saveBool('ql.pref.feedback.includeLog', false)).not.toThrow();
  });

  it('saveBool stores "true" and "false"', () => {
    saveBool('ql.pref.feedback.includeSummary', false);
    expect(localStorage.getItem('ql.pref.feedback.includeSummary')).toBe('false');
    saveBool('ql.pref.feedback.includeSummary', true);
    expect(localStorage.getItem('ql.pref.feedback.includeSummary')).toBe('true');
  });
});

describe('loadLastSummary', () => {
  it.each([
    ['nothing stored', {}, null],
    ['a blank summary', { 'ql.restore.lastSummaryText': '  \n ' }, null],
    ['a summary without a time', { 'ql.restore.lastSummaryText': 'Restored 3' }, { text: 'Restored 3', at: null }],
    ['an empty time', { 'ql.restore.lastSummaryText': 'Restored 3', 'ql.restore.lastSummaryAt': '' }, { text: 'Restored 3', at: null }],
    [
      'a summary with its time',
      { 'ql.restore.lastSummaryText': 'a\nb', 'ql.restore.lastSummaryAt': '2026-03-01T10:00:00.000Z' },
      { text: 'a\nb', at: '2026-03-01T10:00:00.000Z' },
    ],
  ])('%s', (_name, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(loadLastSummary()).toEqual(expected);
  });
});

describe('recentLogText', () => {
  it('joins the last lines of the ring with line feeds', () => {
    for (let i = 1; i <= 3; i++) recordLogLine('log', [`l${i}`]);
    expect(recentLogText(2).split('\n').map((l) => l.slice(25))).toEqual(['l2', 'l3']);
    expect(recentLogText(200).split('\n')).toHaveLength(3);
  });
});

describe('composeFeedbackMessage', () => {
  const base: FeedbackParts = {
    message: 'It works  ',
    contact: '',
    includeSummary: true,
    includeLog: true,
    summary: null,
    logText: '',
  };
  const at = '2026-03-01T10:00:00.000Z';
  const local = new Date(at).toLocaleString();

  it.each<[string, Partial<FeedbackParts>, string]>([
    ['only the message, trailing blanks kept', {}, 'It works  '],
    ['summary with its time in the locale format', { summary: { text: 'Restored 3 files', at } }, `It works  \n\n---\nLast restore summary (${local}):\nRestored 3 files`],
    ['summary without a time reads "recent"', { summary: { text: 'S', at: null } }, 'It works  \n\n---\nLast restore summary (recent):\nS'],
    ['summary box clear leaves the summary out', { includeSummary: false, summary: { text: 'S', at: null } }, 'It works  '],
    ['logs', { logText: 'a\nb' }, 'It works  \n\n---\nRecent logs (last 200 lines):\na\nb'],
    ['logs of blank text only are left out', { logText: ' \n ' }, 'It works  '],
    ['log box clear leaves the logs out', { includeLog: false, logText: 'a' }, 'It works  '],
    ['contact "0100" trimmed', { contact: '  0100  ' }, 'It works  \n\n---\nContact: 0100'],
    ['a blank contact gives no line', { contact: '   ' }, 'It works  '],
    [
      'sections in the order summary, logs, contact',
      { contact: ' me@x.org', logText: 'L', summary: { text: 'S', at: null } },
      'It works  \n\n---\nLast restore summary (recent):\nS\n\n---\nRecent logs (last 200 lines):\nL\n\n---\nContact: me@x.org',
    ],
  ])('%s', (_name, parts, expected) => {
    expect(composeFeedbackMessage({ ...base, ...parts })).toBe(expected);
  });

  it('shows a stored time that is no date as it is', () => {
    expect(composeFeedbackMessage({ ...base, summary: { text: 'S', at: 'yesterday' } })).toBe(
      'It works  \n\n---\nLast restore summary (yesterday):\nS',
    );
  });
});
