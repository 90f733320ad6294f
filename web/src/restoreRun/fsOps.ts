// Disk routines of a restore, through the window shell's path service and file-system plug-in.
// The plug-in's failures arrive as bare texts, without a message field.
import { dirname, join } from '@webshell/api/path';
import { dropBytes, mkdir, readDir, stageBytes, stat, type StagedBytes } from '@webshell/api/fs';
import { errorMessage } from '../shared/errorText';
import { comparedForm, isSameOrInside, lastSegment, splitExtension } from './paths';

// A downloaded file's bytes, held by the window shell from the download to the one write.
export type DownloadedBody = StagedBytes;

// The shell could not take a body while it arrived (it could not keep the bytes, a disk refused
// them, the transfer to it failed): a failure on our side, with the shell's own text, that no try
// of the download mends and that says nothing of the service.
export class HandOverFailed extends Error {}

// Hands the reply's body to the shell while it still arrives: the page never holds the whole file,
// and the bytes cross, and reach the disk below `base`, while the download runs. A failed or
// aborted read fails with its own error; a refusal of the shell, as soon as it comes, with
// HandOverFailed.
export async function takeBody(response: Response, base: string): Promise<DownloadedBody> {
  const announced = response.headers.get('Content-Length');
  const length = announced === null ? NaN : Number(announced);
  const sizeHint = Number.isSafeInteger(length) && length >= 0 ? length : undefined;
  try {
    return await stageBytes(response.body ?? new Blob([]).stream(), sizeHint, base);
  } catch (failure) {
    // The shell's failures are bare texts; the body's own are errors.
    if (typeof failure === 'string') throw new HandOverFailed(failure);
    throw failure;
  }
}

// Lets a body go that will not be written (a skip, a failure before the write).
export function discardBody(body: DownloadedBody): void {
  dropBytes(body);
}

// A text field of an error record; empty for a bare text or a field that is no text.
function textField(error: unknown, field: 'message' | 'code'): string {
  if (error !== null && typeof error === 'object' && field in error) {
    const value = (error as Record<string, unknown>)[field];
    if (typeof value === 'string') return value;
  }
  return '';
}

function alreadyThere(error: unknown): boolean {
  return /exist/i.test(errorMessage(error)) || textField(error, 'code').toUpperCase() === 'EEXIST';
}

// Whether a failure's text says that nothing is at a path, or on the way to it.
export function saysNotThere(message: string): boolean {
  return /not\s*(exist|found)/i.test(message) || /ENOENT/i.test(message);
}

// Whether a write that was to take only a free place found it taken: the file-system plug-in
// says so in a text of its own.
export function placeTaken(failure: unknown): boolean {
  return errorMessage(failure).startsWith('path already exists: ');
}

// Makes the levels of `folder` below `base` one at a time, from the base down. A folder outside
// the base is left alone: the base itself was made by the user. True when the folder itself was
// made here (it holds nothing yet).
export async function ensureFolders(base: string, folder: string): Promise<boolean> {
  if (!isSameOrInside(base, folder)) return false;
  const rest = comparedForm(folder).slice(comparedForm(base).length).replace(/^\/+/, '');
  if (rest === '') return false;
  let current = base;
  let made = false;
  for (const part of rest.split('/').filter((p) => p !== '')) {
    current = await join(current, part);
    try {
      await mkdir(current);
      made = true;
    } catch (error) {
      if (!alreadyThere(error)) throw error;
      made = false;
    }
  }
  return made;
}

// The names in the folder that holds `path`, as the folder is listed now.
export async function parentNames(path: string): Promise<ReadonlySet<string>> {
  const folder = await dirname(path);
  return new Set((await readDir(folder)).map((entry) => entry.name));
}

// True when a file or folder is at `path`. A failed stat that does not say plainly that nothing
// is there is settled by listing the parent, since the plug-in's texts are not meant for parsing.
// `names` lists the parent; a run may answer it from what it has listed before.
export async function pathExists(path: string, names: (path: string) => Promise<ReadonlySet<string>> = parentNames): Promise<boolean> {
  try {
    await stat(path);
    return true;
  } catch (statError) {
    const message = textField(statError, 'message');
    if (saysNotThere(message)) return false;
    const name = lastSegment(path);
    if (name === '') return false;
    try {
      return (await names(path)).has(name);
    } catch {
      throw statError;
    }
  }
}

export const MAX_FREE_NAME_TRIES = 9999;
export const NO_FREE_NAME = 'Too many existing files; could not find an available name';

// The path itself when free, else the first free "<stem>_<n><ext>" beside it.
export async function findFreeName(path: string, exists: (path: string) => Promise<boolean> = pathExists): Promise<string> {
  const folder = await dirname(path);
  const { stem, ext } = splitExtension(lastSegment(path));
  if (!(await exists(path))) return path;
  for (let n = 1; n <= MAX_FREE_NAME_TRIES; n++) {
    const candidate = await join(folder, `${stem}_${n}${ext}`);
    if (!(await exists(candidate))) return candidate;
  }
  throw new Error(NO_FREE_NAME);
}
