// The application's version, from the shell's application-information module, which is loaded
// only when needed (it is a chunk of its own).
import { textOf } from './text';

export async function loadAppVersion(): Promise<string> {
  const app = await import('@webshell/api/app');
  return app.getVersion();
}

// The version as text; the empty text when it cannot be read (the failure goes to `onError`).
export async function readAppVersion(
  load: () => Promise<unknown> = loadAppVersion,
  onError: (error: unknown) => void = () => undefined,
): Promise<string> {
  try {
    return textOf(await load());
  } catch (error) {
    onError(error);
    return '';
  }
}
