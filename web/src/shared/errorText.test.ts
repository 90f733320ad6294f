import { errorMessage, failureText } from './errorText';

describe('failure texts', () => {
  it.each([
    [new Error('POST /dirs failed: 500'), 'POST /dirs failed: 500'],
    [new Error(''), 'fallback'],
    ['picker busy', 'picker busy'],
    ['', 'fallback'],
    [{ message: 'shaped like an error' }, 'shaped like an error'],
    [{ message: 7 }, 'fallback'],
    [42, 'fallback'],
    [undefined, 'fallback'],
  ])('failureText(%j) gives %j', (error, expected) => {
    expect(failureText(error, 'fallback')).toBe(expected);
  });

  it.each([
    [new Error('boom'), 'boom'],
    [new Error(''), 'Error'],
    ['plain text from the shell', 'plain text from the shell'],
    [{ message: 'record' }, 'record'],
    [42, '42'],
    [null, 'null'],
  ])('errorMessage(%o) is %s', (error, text) => {
    expect(errorMessage(error)).toBe(text);
  });
});
