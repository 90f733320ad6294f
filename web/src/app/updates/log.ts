// Console lines of the update and notice polling. They stay in the developer console (and the
// feedback log ring); none reaches the shell's standard output.
import { consoleLine } from '../../shared/logRing';

const PREFIX = '[updates] ';

export const updatesLog = {
  log: (text: string, ...values: unknown[]) => consoleLine('log', PREFIX + text, ...values),
  warn: (text: string, ...values: unknown[]) => consoleLine('warn', PREFIX + text, ...values),
  error: (text: string, ...values: unknown[]) => consoleLine('error', PREFIX + text, ...values),
};
