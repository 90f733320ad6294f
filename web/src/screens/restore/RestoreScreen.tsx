import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { invoke } from '@webshell/api/core';
import { getUserMe } from '../../api/user';
import { getRestoreConflictPolicy } from '../../api/settings';
import { restoreBegin, restoreFinish, restorePendingItems, restorePlan, restoreRunning } from '../../api/restore';
import type { PendingItemsReply, RestorePlan, RunningJob } from '../../api/types';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { monoFont } from '../../ui/theme';
import { CloudTreeCard, SCROLL_X_RULES, SelectionCard, useCloudTree } from '../../restore/CloudTree';
import { accountRootName } from '../../restore/cloudTree';
import { RestoreCard } from '../../restore/RestoreCard';
import { RunnerProgressPanel } from '../../restore/RestoreProgressPanel';
import { RestoreRunner } from '../../restore/RestoreRunner';
import { createRestoreWorker } from '../../restore/restoreWorker';
import { summarizeResults } from '../../restore/summarizeResults';
import { formatBytes } from '../../restore/formatBytes';
import { beginPageRun, jobRunInPage, pageRunInProgress, subscribePageRuns } from '../../restore/pageRuns';
import type { ConflictChoice, RestoreItem, RestoreResult, RestoreSummary, RunnerState } from '../../restore/types';
import { consoleLine } from '../../shared/logRing';
import { localDateTime, nowIso } from '../../shared/time';
import { chooseRestoreDestination } from './chooseRestoreDestination';
import { InterruptedJobCard } from './InterruptedJobCard';
import {
  abandonReport,
  beginItems,
  pendingToRunItems,
  planFileCount,
  planSelectedBytes,
  planToRunItems,
  storeSummary,
} from './runItems';

export const EMPTY_PLAN_ALERT = 'Select at least one file or folder to restore.';
export const NO_BASE_ALERT = 'Restore location is missing. Please choose a restore folder.';
export const REAUTHORIZE_ALERT = 'Could not re-authorize restore folder. Please reselect it.';
export const NO_PENDING_ALERT = 'No pending items to resume.';

interface AlreadyRunning {
  job_id?: string;
  started_at?: string;
}

const POLICIES: { value: ConflictChoice; label: string }[] = [
  { value: 'rename', label: 'Auto-rename (recommended)' },
  { value: 'skip', label: 'Skip' },
  { value: 'overwrite', label: 'Overwrite' },
];

const keepLook: CSSProperties = { cursor: 'pointer' };
const greyNote: CSSProperties = { color: '#6b7280', fontSize: 12 };
const code: CSSProperties = { fontFamily: monoFont };

function defaultPolicyText(policy: ConflictChoice): string {
  return policy === 'rename' ? 'Rename (unique)' : policy.charAt(0).toUpperCase() + policy.slice(1);
}

function userIdOf(reply: unknown): string | number | null {
  const id = reply !== null && typeof reply === 'object' ? (reply as { user_id?: unknown }).user_id : undefined;
  if (typeof id === 'number' && Number.isFinite(id)) return id;
  if (typeof id === 'string' && id !== '') return id;
  return null;
}

const END_STATES: readonly RunnerState[] = ['done', 'failed', 'canceled'];

export function RestoreScreen() {
  // Only the progress card follows the runner's changes; the rest of the screen is not redrawn
  // with every file.
  const [runner] = useState(() => new RestoreRunner());
  // Any run going on in this page, also one that an earlier visit started and left behind.
  const pageBusy = useSyncExternalStore(subscribePageRuns, pageRunInProgress);

  const [userId, setUserId] = useState<string | number | null>(null);
  const tree = useCloudTree(userId);
  const [policy, setPolicy] = useState<ConflictChoice>('rename');
  const [defaultPolicy, setDefaultPolicy] = useState<ConflictChoice>('rename');
  const [destination, setDestinationState] = useState<string | null>(null);
  const [plan, setPlan] = useState<RestorePlan | null>(null);
  const [planning, setPlanning] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [runItems, setRunItemsState] = useState<RestoreItem[]>([]);
  const [summary, setSummary] = useState<RestoreSummary | null>(null);
  const [interrupted, setInterrupted] = useState<RunningJob | null>(null);
  const [alreadyRunning, setAlreadyRunning] = useState<AlreadyRunning | null>(null);
  const [starting, setStarting] = useState(false);

  // What the worker and the end-of-run steps read at the moment of use; the run may outlive
  // this visit, so they live in refs rather than in rendered state.
  const alive = useRef(true);
  const policyTouched = useRef(false);
  const destinationRef = useRef<string | null>(null);
  const jobIdRef = useRef<string | null>(null);
  const bytesRef = useRef(0);
  const resultsRef = useRef<RestoreResult[]>([]);
  const runItemsRef = useRef<RestoreItem[]>([]);
  const startingRef = useRef(false);

  const setDestination = (path: string) => {
    destinationRef.current = path;
    setDestinationState(path);
  };
  const setRunItems = (items: RestoreItem[]) => {
    runItemsRef.current = items;
    setRunItemsState(items);
  };

  useEffect(() => {
    alive.current = true;
    getUserMe().then(
      (reply) => {
        if (alive.current) setUserId(userIdOf(reply));
      },
      () => undefined,
    );
    restoreRunning().then(
      (reply) => {
        if (!alive.current || reply?.ok !== true || !reply.job) return;
        // A job whose run is still going on in this page is not interrupted.
        if (jobRunInPage(reply.job.id)) return;
        setInterrupted(reply.job);
      },
      () => undefined,
    );
    getRestoreConflictPolicy().then(
      (answer) => {
        if (!alive.current) return;
        const value: ConflictChoice = answer === 'unique' ? 'rename' : answer === 'skip' || answer === 'overwrite' ? answer : 'rename';
        setDefaultPolicy(value);
        if (!policyTouched.current) setPolicy(value);
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  // End of a run: only while this visit is shown, since the listener goes with the screen.
  useEffect(() => {
    let previous = runner.state;
    return runner.subscribe(() => {
      const state = runner.state;
      if (state === previous) return;
      previous = state;
      if (!END_STATES.includes(state)) return;
      const jobId = jobIdRef.current;
      if (jobId !== null) {
        restoreFinish({ job_id: jobId, status: state === 'done' ? 'completed' : 'partial', bytes_restored: bytesRef.current }).catch(
          (error: unknown) => consoleLine('error', 'restoreFinish failed:', error),
        );
        jobIdRef.current = null;
      }
      const made = summarizeResults(resultsRef.current, runItemsRef.current);
      setSummary(made);
      setInterrupted(null);
      setAlreadyRunning(null);
      storeSummary(made);
    });
  }, [runner]);

  const rootName = tree.rootName ?? (userId !== null ? accountRootName(userId) : null);
  const busy = pageBusy || starting;

  // Runs the items under the job id already held; the run goes on if the screen is left.
  const runJob = useCallback(
    async (items: RestoreItem[], conflictPolicy: ConflictChoice, root: string | null, jobId: string) => {
      jobIdRef.current = jobId;
      setRunItems(items);
      resultsRef.current = [];
      bytesRef.current = 0;
      setSummary(null);
      const worker = createRestoreWorker({
        restoreBase: () => destinationRef.current,
        accountRootName: root,
        conflictPolicy,
        jobId: () => jobIdRef.current,
        addBytes: (count) => {
          bytesRef.current += count;
        },
        addResult: (result) => {
          resultsRef.current.push(result);
        },
      });
      const release = beginPageRun(jobId);
      try {
        await runner.start(items, worker);
      } finally {
        release();
      }
    },
    [runner],
  );

  const planRestore = async () => {
    const keys = tree.selected;
    setPlanning(true);
    try {
      const reply = await restorePlan(rootName ?? '', keys);
      if (alive.current) setPlan(reply);
    } catch (error) {
      consoleLine('error', 'restorePlan failed:', error);
    } finally {
      if (alive.current) setPlanning(false);
    }
  };

  const startRestore = async () => {
    const startedAt = nowIso();
    const conflictPolicy = policy;
    const root = rootName;
    const files = plan?.files;
    if (!Array.isArray(files) || files.length === 0) {
      window.alert(EMPTY_PLAN_ALERT);
      return;
    }
    if (pageRunInProgress() || startingRef.current) return;
    const items = planToRunItems(plan);
    startingRef.current = true;
    setStarting(true);
    let jobId: string;
    try {
      const reply = await restoreBegin({
        restore_base: destinationRef.current ?? '',
        items: beginItems(items),
        bytes_planned: planSelectedBytes(plan),
        started_at: startedAt,
      });
      if (!alive.current) return;
      if (reply?.ok === false && reply.error === 'restore_already_running') {
        setAlreadyRunning({ job_id: reply.running_job?.job_id, started_at: reply.running_job?.started_at });
        return;
      }
      if (reply?.ok !== true || typeof reply.job_id !== 'string') {
        throw new Error(`restoreBegin did not return job_id: ${JSON.stringify(reply)}`);
      }
      jobId = reply.job_id;
    } finally {
      startingRef.current = false;
      if (alive.current) setStarting(false);
    }
    await runJob(items, conflictPolicy, root, jobId);
  };

  const resumeRestore = async (job: RunningJob) => {
    if (pageRunInProgress() || startingRef.current) return;
    const conflictPolicy = policy;
    const root = rootName;
    const base = job.restore_base;
    if (typeof base !== 'string' || base === '') {
      window.alert(NO_BASE_ALERT);
      return;
    }
    try {
      await invoke('allow_restore_base', { dir: base });
    } catch {
      if (alive.current) window.alert(REAUTHORIZE_ALERT);
      return;
    }
    if (!alive.current) return;
    setDestination(base);
    let reply: PendingItemsReply;
    try {
      const response = await restorePendingItems(job.id);
      reply = (await response.json()) as PendingItemsReply;
    } catch (error) {
      consoleLine('error', 'restorePendingItems failed:', error);
      return;
    }
    if (!alive.current) return;
    if (reply?.ok !== true || !Array.isArray(reply.items) || reply.items.length === 0) {
      window.alert(NO_PENDING_ALERT);
      setInterrupted(null);
      return;
    }
    await runJob(pendingToRunItems(reply.items), conflictPolicy, root, job.id);
    if (alive.current) setInterrupted(null);
  };

  const abandonRestore = async (job: RunningJob) => {
    try {
      await restoreFinish(abandonReport(job));
    } catch (error) {
      consoleLine('error', 'restoreFinish failed:', error);
      return;
    }
    if (alive.current) setInterrupted(null);
  };

  const pickDestination = async () => {
    const picked = await chooseRestoreDestination();
    if (picked !== null && alive.current) setDestination(picked);
  };

  const hasFiles = Array.isArray(plan?.files);
  const noKeys = tree.selected.length === 0;
  const planDisabled = noKeys || planning || interrupted !== null;
  const startDisabled = !hasFiles || destination === null || planning || interrupted !== null || busy;
  const startTitle = planning
    ? 'Please wait — planning…'
    : !hasFiles
      ? 'Plan first'
      : destination === null
        ? 'Choose destination'
        : busy
          ? 'Restore in progress'
          : 'Start restore';

  return (
    <ScreenFrame title="Restore">
      <style>{SCROLL_X_RULES}</style>
      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr) minmax(0, 1fr)', gap: 16 }}>
        {interrupted && (
          <InterruptedJobCard
            job={interrupted}
            busy={busy}
            onResume={() => void resumeRestore(interrupted)}
            onAbandon={() => void abandonRestore(interrupted)}
          />
        )}
        <CloudTreeCard state={tree} />
        <div style={{ display: 'flex', flexDirection: 'column', gap: 16, minWidth: 0 }}>
          <RestoreCard title="Options">
            <div style={{ fontSize: 14, fontWeight: 600, marginBottom: 8 }}>When a file already exists</div>
            <div role="radiogroup" aria-label="When a file already exists" style={{ display: 'flex', gap: 16, fontSize: 14 }}>
              {POLICIES.map((option) => (
                <label key={option.value}>
                  <input
                    type="radio"
                    name="conflictPolicy"
                    value={option.value}
                    checked={policy === option.value}
                    onClick={() => {
                      policyTouched.current = true;
                    }}
                    onChange={() => setPolicy(option.value)}
                  />{' '}
                  {option.label}
                </label>
              ))}
            </div>
            <div style={{ ...greyNote, marginTop: 4 }}>
              Default from Settings: <b>{defaultPolicyText(defaultPolicy)}</b>
            </div>
            <div style={{ marginTop: 10, display: 'flex', alignItems: 'center', gap: 10 }}>
              <SecondaryButton disabledOpacity={1} style={keepLook} onClick={() => void pickDestination()}>
                Restore to…
              </SecondaryButton>
              <span style={greyNote}>{destination !== null ? `→ ${destination}` : 'No folder selected'}</span>
            </div>
            <div style={{ marginTop: 12, display: 'flex', alignItems: 'center', gap: 8 }}>
              <SecondaryButton
                disabledOpacity={1}
                style={keepLook}
                disabled={planDisabled}
                title={noKeys ? 'Select something to plan' : 'Plan restore'}
                onClick={() => void planRestore()}
              >
                {planning ? 'Planning…' : 'Plan'}
              </SecondaryButton>
              <PrimaryButton
                disabledOpacity={1}
                style={keepLook}
                disabled={startDisabled}
                title={startTitle}
                onClick={() => setConfirmOpen(true)}
              >
                Start Restore
              </PrimaryButton>
              {planning && <span style={{ fontSize: 12, color: '#6b7280' }}>Calculating which files need downloading…</span>}
            </div>
            {alreadyRunning && (
              <div
                style={{
                  marginTop: 12,
                  padding: 12,
                  borderRadius: 8,
                  border: '1px solid #FCA5A5',
                  background: '#FEF2F2',
                  color: '#991B1B',
                  fontSize: 14,
                }}
              >
                <b>A restore is already running</b>
                <div style={{ marginTop: 4 }}>
                  Started at <code style={code}>{localDateTime(alreadyRunning.started_at)}</code>.
                </div>
                <div style={{ marginTop: 4 }}>You must wait for it to finish or let Quillorant resume it.</div>
              </div>
            )}
            {confirmOpen && (
              <div
                style={{
                  marginTop: 12,
                  padding: 10,
                  borderRadius: 8,
                  border: '1px solid #E5E7EB',
                  background: '#F9FAFB',
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                }}
              >
                <span style={{ fontSize: 14, flex: 1 }}>
                  Confirm restore of {planFileCount(plan)} files (~{formatBytes(planSelectedBytes(plan))}) to{' '}
                  <code style={code}>{destination}</code>?
                </span>
                <PrimaryButton
                  disabledOpacity={1}
                  style={keepLook}
                  onClick={() => {
                    setConfirmOpen(false);
                    startRestore().catch((error: unknown) => consoleLine('error', error));
                  }}
                >
                  Yes, restore
                </PrimaryButton>
                <SecondaryButton disabledOpacity={1} style={keepLook} onClick={() => setConfirmOpen(false)}>
                  Cancel
                </SecondaryButton>
              </div>
            )}
          </RestoreCard>
          <RestoreCard title="Overview">
            {plan && (
              <div style={{ fontSize: 14, marginTop: 10, display: 'flex', flexDirection: 'column', gap: 4 }}>
                <div>
                  <b>Files in plan:</b> {planFileCount(plan)}
                </div>
                <div>
                  <b>Bytes selected:</b> {formatBytes(planSelectedBytes(plan))}
                </div>
              </div>
            )}
          </RestoreCard>
          <SelectionCard state={tree} />
        </div>
      </div>
      {runItems.length > 0 && (
        <RestoreCard title="Progress" style={{ marginTop: 16 }}>
          <RunnerProgressPanel runner={runner} rows={runItems} summary={summary} />
        </RestoreCard>
      )}
    </ScreenFrame>
  );
}
