// Restores one file of a run: download, place under the restore base, write, report.
import { writeFile } from '@webshell/api/fs';
import { isOk, quoteBody } from '../api/client';
import { restoreDownload, restoreItemDone, restoreItemFailed } from '../api/restore';
import { errorMessage } from '../shared/errorText';
import { nowIso } from '../shared/time';
import { relativePathFromId } from './paths';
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
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

class Canceled extends Error {
  constructor() {
    super('Canceled');
  }
}

// The body stays a Blob: the engine keeps its bytes, and the one write hands them on without
// copying them through the page (several times faster for large files than an ArrayBuffer).
async function download(itemId: string, signal: AbortSignal): Promise<Blob> {
  for (let attempt = 1; ; attempt++) {
    if (signal.aborted) throw new Canceled();
    const response = await restoreDownload(itemId, { signal });
    if (isOk(response.status)) return response.blob();
    const text = await response.text().catch(() => '');
    if (RETRIED_STATUSES.has(response.status) && attempt < DOWNLOAD_ATTEMPTS) {
      await sleep(RETRY_WAIT_MS * attempt);
      continue;
    }
    throw new Error(`Download failed for ${itemId} (HTTP ${response.status}): ${quoteBody(text)}`);
  }
}

export function createRestoreWorker(context: RestoreRunContext): RestoreWorker {
  // One worker serves one run: what it learns about its folders serves the run's later files.
  const folders = createRunFolders();
  return async function restoreWorker(item: RestoreItem, signal: AbortSignal): Promise<WorkerOutcome> {
    const base = context.restoreBase();
    if (!base) throw new Error(NO_RESTORE_BASE);

    let requestedPath = item.id;
    let finalPath = '';
    let skipped = false;
    try {
      // Only this file's bytes are held, from the download to the one write.
      const bytes = await download(item.id, signal);
      context.addBytes(bytes.size);
      const { target } = await folders.place(base, relativePathFromId(item.id, context.accountRootName));
      requestedPath = target;
      let writePath = target;
      if (await folders.exists(target)) {
        if (context.conflictPolicy === 'skip') {
          skipped = true;
          throw new Error('skipped');
        }
        if (context.conflictPolicy === 'rename') writePath = await folders.freeName(target);
      }
      finalPath = writePath;
      await writeFile(writePath, bytes);
      const jobId = context.jobId();
      if (jobId) await restoreItemDone(jobId, item.id, bytes.size);
      context.addResult({ id: item.id, requestedPath, finalPath, status: 'done', bytes: bytes.size, finishedAt: nowIso() });
      return 'done';
    } catch (failure) {
      const status = signal.aborted ? 'canceled' : skipped ? 'skipped' : 'failed';
      const message = errorMessage(failure);
      if (status === 'failed') {
        const jobId = context.jobId();
        // A failing failure report ends the item with its own error, and leaves no record.
        if (jobId) await restoreItemFailed(jobId, item.id, message);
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
      if (skipped) return 'skipped';
      throw failure;
    }
  };
}
