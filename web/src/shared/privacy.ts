// What may leave the machine in a feedback report: log lines lose the e-mail addresses, account
// identifiers and paths under a home folder that they quote, each replaced by a placeholder. The
// feedback is sent as anonymous; the lines on the shell's standard output stay as they are.

export const EMAIL_PLACEHOLDER = '<email>';
export const ACCOUNT_PLACEHOLDER = '<account>';
export const HOME_PATH_PLACEHOLDER = '<home path>';

// A word with an "@" between two runs of address characters: mail addresses, also those with
// no dot in their domain (a local account such as "me@localhost").
const EMAIL = /[^\s@"'`<>()[\]{},;:=]+@[^\s@"'`<>()[\]{},;:=]+/g;

// The account's storage root ("user_" and its id) and id fields as the service writes them.
const ACCOUNT_ROOT = /\buser_\d+\b/g;
const ACCOUNT_FIELD = /\b(user_?id|userId)(["']?\s*[:=]\s*["']?)(?!<)[^\s,"'}\]]+/gi;

// A path that starts at a home folder, up to the next blank or quote: POSIX homes, macOS homes,
// Windows profiles (with either separator, also in the verbatim form).
const HOME_PATH =
  /(?:\\\\\?\\)?(?:[A-Za-z]:[\\/]+(?:Users|Documents and Settings)[\\/]+[^\s"'`]+|(?<![\w.~-])(?:\/home\/[^\s/"'`]+|\/Users\/[^\s/"'`]+|\/root(?=[/\s"'`]|$)|\/var\/home\/[^\s/"'`]+)[^\s"'`]*|(?<![\w.])~\/[^\s"'`]*)/g;

export function withoutAccountDetails(text: string): string {
  return text
    .replace(HOME_PATH, HOME_PATH_PLACEHOLDER)
    .replace(EMAIL, EMAIL_PLACEHOLDER)
    .replace(ACCOUNT_ROOT, ACCOUNT_PLACEHOLDER)
    .replace(ACCOUNT_FIELD, (_match, name: string, separator: string) => `${name}${separator}${ACCOUNT_PLACEHOLDER}`);
}
