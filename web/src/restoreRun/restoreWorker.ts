// Restores one file of a run, in the steps of its road: download the body, choose the path to
// write under the restore base, place the file there, report it. How the item ended is settled in
// one place, which makes its record and its failure report.
import { writeFile } from '@webshell/api/fs';
import { dirname, join } from '@webshell/api/path';
import { isOk, quoteBody } from '../api/client';
import { restoreDownload, restoreItemDone, restoreItemFailed } from '../api/restore';
import { errorMessage } from '../shared/errorText';
import { nowIso } from '../shared/time';
import { discardBody, HandOverFailed, MAX_FREE_NAME_TRIES, NO_FREE_NAME, placeTaken, saysNotThere, takeBody, type DownloadedBody } from './fsOps';
import { readsAsWindowsPath, relativePathFromId } from './paths';
import { createRunFolders } from './runFolders';
import type { ConflictChoice, RestoreItem, RestoreResult, RestoreWorker, WorkerOutcome } from './types';

export const DOWNLOAD_ATTEMPTS = 3;
const RETRIED_STATUSES = new Set([502, 503, 504]);
const RETRY_WAIT_MS = 400;

export const NO_RESTORE_BASE = 'No restore base selected';

// What the worker reads from the screen that runs it. The restore base and the job id are read
// when needed (a destination chosen during a run applies from the next file on); the account
// root name and the policy are fixed when the run starts.
export interface RestoreRunContext {
  restoreBase: () => string | null;
  accountRootName: string | null;
  conflictPolicy: ConflictChoice;
  jobId: () => string | null;
  addBytes: (count: number) => void;
  addResult: (result: RestoreResult) => void;
  // Files of the job that were written but whose done report never reached the service, by
  // item id: the service still lists them as pending, so a later run of the job writes them
  // again in the same place rather than beside themselves under a free name.
  unreportedWrites?: Map<string, string>;
  // An item whose failure could not be reported: the job must stay open for it.
  reportLost?: (itemId: string) => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

class Canceled extends Error {
  constructor() {
    super('Canceled');
  }
}

// What a run knows of the service between its files. A file whose tries all ended without a reply
// leaves the service taken for gone: each following file then makes one try, without waits, until
// a reply comes again, and its failure is not reported (it could not arrive; the service lists the
// file as pending still, and the job stays open for a resume). A lasting outage so ends the rest
// of the run in moments instead of costing every file its waits for hours; a short one, over
// before a file's tries are, costs nothing still.
interface ServiceLine {
  gone: boolean;
}

// The body goes to the shell as it arrives, and the one write takes it from there. A request
// that gets no reply, or whose body breaks off (the service went away or is being started again),
// is tried again like a 503: a short outage must not cost files. A body the shell refuses while
// it comes (it cannot keep the bytes, the disk refuses them) ends the file at once with the
// shell's own reason: another try would meet the same, and the service is not to blame.
async function download(itemId: string, base: string, signal: AbortSignal, line: ServiceLine): Promise<DownloadedBody> {
  for (let attempt = 1; ; attempt++) {
    if (signal.aborted) throw new Canceled();
    let response: Response;
    try {
      response = await restoreDownload(itemId, { signal });
      if (isOk(response.status)) {
        const body = await takeBody(response, base);
        line.gone = false;
        return body;
      }
    } catch (failure) {
      if (signal.aborted) throw failure;
      if (failure instanceof HandOverFailed) {
        line.gone = false;
        throw failure;
      }
      if (line.gone || attempt >= DOWNLOAD_ATTEMPTS) {
        line.gone = true;
        throw failure;
      }
      await sleep(RETRY_WAIT_MS * attempt);
      continue;
    }
    line.gone = false;
    const text = await response.text().catch(() => '');
    if (RETRIED_STATUSES.has(response.status) && attempt < DOWNLOAD_ATTEMPTS) {
      await sleep(RETRY_WAIT_MS * attempt);
      continue;
    }
    throw new Error(`Download failed for ${itemId} (HTTP ${response.status}): ${quoteBody(text)}`);
  }
}

// How an item ended, before its record and report are made of it.
type Ending = { kind: 'done' } | { kind: 'skipped' } | { kind: 'failed'; failure: unknown };

// The paths an item's record names, and whether its file was written, as far as it came.
interface ItemPaths {
  // The item id until the target is known.
  requestedPath: string;
  // Empty until a path to write is chosen, and again when the item ends skipped.
  finalPath: string;
  written: boolean;
}

// Where to write the body, or nothing at all when the policy leaves what is there alone.
type Choice = { kind: 'write'; path: string; replace: boolean } | { kind: 'skip' };

export function createRestoreWorker(context: RestoreRunContext): RestoreWorker {
  // One worker serves one run: what it learns about its folders serves the run's later files.
  const folders = createRunFolders();
  const line: ServiceLine = { gone: false };

  // The path to write at `target` in `folder` under the run's policy. `taken` is what an
  // existence test made beforehand found, when one was. Only overwrite replaces what is there,
  // and a resumed job's own earlier write of the file.
  async function choosePath(itemId: string, target: string, folder: string, taken: boolean | null): Promise<Choice> {
    const earlier = context.unreportedWrites?.get(itemId);
    if (earlier !== undefined && (await dirname(earlier)) === folder) return { kind: 'write', path: earlier, replace: true };
    const replace = context.conflictPolicy === 'overwrite';
    if (replace || !(taken ?? (await folders.exists(target)))) return { kind: 'write', path: target, replace };
    if (context.conflictPolicy === 'skip') return { kind: 'skip' };
    return { kind: 'write', path: await folders.freeName(target), replace: false };
  }

  // Writes the body as chosen. The choice is a guess: the user's disk changes while a file
  // downloads. The write takes a free place only, and a place taken meanwhile (by a file or a
  // folder) is answered as the choice would have answered it; a folder that went away is made
  // again, once, and the path chosen again from the target, which may be free now.
  async function place(itemId: string, base: string, target: string, body: DownloadedBody, paths: ItemPaths, first: Choice): Promise<'written' | 'skipped'> {
    let choice = first;
    for (let taken = 0, remade = false; ; ) {
      if (choice.kind === 'skip') {
        paths.finalPath = '';
        return 'skipped';
      }
      paths.finalPath = choice.path;
      try {
        await writeFile(choice.path, body, { createNew: !choice.replace });
        paths.written = true;
        return 'written';
      } catch (failure) {
        if (!choice.replace && placeTaken(failure)) {
          folders.changed(choice.path);
          if (context.conflictPolicy === 'skip') {
            choice = { kind: 'skip' };
            continue;
          }
          if (++taken > MAX_FREE_NAME_TRIES) throw new Error(NO_FREE_NAME);
          choice = { kind: 'write', path: await folders.freeName(target), replace: false };
        } else if (!remade && saysNotThere(errorMessage(failure))) {
          remade = true;
          const folder = await folders.placeAgain(base, target);
          choice = await choosePath(itemId, target, folder, null);
        } else {
          throw failure;
        }
      }
    }
  }

  // Tells the service that the file is in place: the job no longer lists it as pending.
  async function reportDone(itemId: string, size: number): Promise<void> {
    const jobId = context.jobId();
    if (jobId) await restoreItemDone(jobId, itemId, size);
    context.unreportedWrites?.delete(itemId);
  }

  // The one place where an item's ending becomes its record, its failure report to the service
  // and its outcome for the runner.
  async function settle(item: RestoreItem, signal: AbortSignal, paths: ItemPaths, bytes: number, ending: Ending): Promise<WorkerOutcome> {
    const { requestedPath, finalPath } = paths;
    if (ending.kind === 'done') {
      context.addResult({ id: item.id, requestedPath, finalPath, status: 'done', bytes, finishedAt: nowIso() });
      return 'done';
    }
    const status = signal.aborted ? 'canceled' : ending.kind === 'skipped' ? 'skipped' : 'failed';
    // A file written whose done report never arrived is written in the same place next time.
    if (paths.written) context.unreportedWrites?.set(item.id, finalPath);
    const message = ending.kind === 'failed' ? errorMessage(ending.failure) : '';
    if (status === 'failed') {
      const jobId = context.jobId();
      // The item stays failed with its own error whatever becomes of its report, so that the
      // summary never hides a file that is not there.
      if (jobId && line.gone) context.reportLost?.(item.id);
      else if (jobId) await restoreItemFailed(jobId, item.id, message).catch(() => context.reportLost?.(item.id));
    }
    context.addResult({
      id: item.id,
      requestedPath,
      finalPath,
      status,
      bytes: 0,
      ...(status === 'failed' ? { error: message } : {}),
      finishedAt: nowIso(),
    });
    if (ending.kind === 'skipped') return 'skipped';
    throw ending.failure;
  }

  return async function restoreWorker(item: RestoreItem, signal: AbortSignal): Promise<WorkerOutcome> {
    const base = context.restoreBase();
    if (!base) throw new Error(NO_RESTORE_BASE);

    const paths: ItemPaths = { requestedPath: item.id, finalPath: '', written: false };
    // The target's name is asked of the path service while the file downloads: the join changes
    // nothing, and a round trip of its own after every download cost each file a tenth of its
    // time. An id without a relative path still fails only once the download has been made,
    // where the target is awaited. Not while the service is taken for gone: its bytes are
    // unlikely to come, and the run's files then go by at the pace of their one try each.
    const joinTarget = async () => join(base, relativePathFromId(item.id, context.accountRootName, readsAsWindowsPath(base)));
    const joined = line.gone ? null : joinTarget();
    joined?.catch(() => undefined);
    // So is the existence test of a target whose folder the run has placed already: it changes
    // nothing either, and waiting for it after the download cost a small file a sixth of its
    // time. The first file of a folder still makes its folders, and asks, only once it has its
    // bytes.
    const lookedUp = joined
      ? (async () => {
          const path = await joined;
          return folders.knows(path) ? folders.exists(path) : null;
        })()
      : null;
    lookedUp?.catch(() => undefined);

    let body: DownloadedBody | null = null;
    let ending: Ending;
    try {
      // Only this file's bytes are held, from the download to the one write.
      body = await download(item.id, base, signal, line);
      context.addBytes(body.size);
      const target = await (joined ?? joinTarget());
      const folder = await folders.place(base, target);
      paths.requestedPath = target;
      const choice = await choosePath(item.id, target, folder, lookedUp ? await lookedUp : null);
      if ((await place(item.id, base, target, body, paths, choice)) === 'skipped') {
        ending = { kind: 'skipped' };
      } else {
        await reportDone(item.id, body.size);
        ending = { kind: 'done' };
      }
    } catch (failure) {
      ending = { kind: 'failed', failure };
    } finally {
      // Bytes the write took are gone already; this lets go of those it never took.
      if (body) discardBody(body);
    }
    return settle(item, signal, paths, body?.size ?? 0, ending);
  };
}
