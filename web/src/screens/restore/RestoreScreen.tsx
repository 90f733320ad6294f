import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { getUserMe } from '../../api/user';
import { getRestoreConflictPolicy } from '../../api/settings';
import { restorePlan, restoreRunning } from '../../api/restore';
import type { RestorePlan, RunningJob } from '../../api/types';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { monoFont } from '../../ui/theme';
import { CloudTreeCard, SelectionCard, useCloudTree } from '../../restore/CloudTree';
import { accountRootName } from '../../restore/cloudTree';
import { RestoreCard } from '../../restore/RestoreCard';
import { RunnerProgressPanel } from '../../restore/RestoreProgressPanel';
import { formatBytes } from '../../restore/formatBytes';
import { pageRestoreJobs, type JobRun, type RunOwner } from '../../restore/restoreJob';
import type { ConflictChoice, RestoreSummary } from '../../restore/types';
import { consoleLine } from '../../shared/logRing';
import { localDateTime, nowIso } from '../../shared/time';
import { chooseRestoreDestination } from './chooseRestoreDestination';
import { InterruptedJobCard, LiveJobCard } from './InterruptedJobCard';
import { planFileCount, planSelectedBytes, planToRunItems, storeSummary } from './runItems';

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

// The page's restore job: a run outlives every visit of this screen.
const jobs = pageRestoreJobs;

export function RestoreScreen() {
  useSyncExternalStore(jobs.subscribe, () => jobs.version);

  const [userId, setUserId] = useState<string | number | null>(null);
  const tree = useCloudTree(userId);
  const [policy, setPolicy] = useState<ConflictChoice>('rename');
  const [defaultPolicy, setDefaultPolicy] = useState<ConflictChoice>('rename');
  const [destination, setDestination] = useState<string | null>(null);
  const [plan, setPlan] = useState<RestorePlan | null>(null);
  const [planning, setPlanning] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  // The run this visit started or took back; its card stays after it has ended.
  const [shownRun, setShownRun] = useState<JobRun | null>(null);
  const [summary, setSummary] = useState<RestoreSummary | null>(null);
  const [interrupted, setInterrupted] = useState<RunningJob | null>(null);
  const [alreadyRunning, setAlreadyRunning] = useState<AlreadyRunning | null>(null);
  const [resuming, setResuming] = useState(false);

  const alive = useRef(true);
  const policyTouched = useRef(false);

  // Offers the job that the service still has open, if any (a run that could not report all
  // its failures, or one that ended while this visit did not show it).
  const offerOpenJob = useCallback(() => {
    restoreRunning().then(
      (reply) => {
        if (alive.current && !jobs.busy) setInterrupted(reply?.ok === true && reply.job ? reply.job : null);
      },
      () => undefined,
    );
  }, []);

  const [owner] = useState<RunOwner>(() => ({
    runStarted: (run) => {
      setShownRun(run);
      setSummary(null);
    },
    runEnded: (_run, end) => {
      setSummary(end.summary);
      setInterrupted(null);
      setAlreadyRunning(null);
      storeSummary(end.summary);
      if (end.leftOpen) offerOpenJob();
    },
  }));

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
        // A begin under way may be what the service reports; a run going on here is shown as itself.
        if (jobs.opening || jobs.isShownBy(owner)) return;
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
      jobs.detach(owner);
    };
  }, [owner]);

  // A run that this visit showed only in the card has no end-of-run steps here; once it has
  // ended, the card shows what the service still has open.
  const live = jobs.live;
  const watched = useRef<JobRun | null>(null);
  useEffect(() => {
    const previous = watched.current;
    watched.current = live;
    if (previous !== null && previous !== live && previous !== shownRun) offerOpenJob();
  }, [live, shownRun, offerOpenJob]);

  const rootName = tree.rootName ?? (userId !== null ? accountRootName(userId) : null);
  const busy = jobs.busy;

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
    const files = plan?.files;
    if (!Array.isArray(files) || files.length === 0) {
      window.alert(EMPTY_PLAN_ALERT);
      return;
    }
    const outcome = await jobs.start(
      { restoreBase: destination ?? '', items: planToRunItems(plan), bytesPlanned: planSelectedBytes(plan), startedAt },
      { conflictPolicy: policy, accountRootName: rootName },
      owner,
    );
    if (alive.current && outcome.kind === 'already-running') setAlreadyRunning(outcome.runningJob);
  };

  const resumeRestore = async (job: RunningJob) => {
    setResuming(true);
    try {
      const outcome = await jobs.resume(job, { conflictPolicy: policy, accountRootName: rootName }, owner, (base) => {
        if (alive.current) setDestination(base);
      });
      if (!alive.current) return;
      if (outcome.kind === 'no-base') window.alert(NO_BASE_ALERT);
      else if (outcome.kind === 'not-allowed') window.alert(REAUTHORIZE_ALERT);
      else if (outcome.kind === 'pending-failed') consoleLine('error', 'restorePendingItems failed:', outcome.error);
      else if (outcome.kind === 'no-pending') {
        window.alert(NO_PENDING_ALERT);
        setInterrupted(null);
      } else if (outcome.kind === 'attached' && jobs.live === outcome.run) {
        // The run goes on as it was, to its own folder; its card stays until it ends.
        setDestination(outcome.run.restoreBase);
        setInterrupted(outcome.run.asRunningJob());
      }
    } finally {
      if (alive.current) setResuming(false);
    }
  };

  const abandonRestore = async (job: RunningJob) => {
    try {
      await jobs.abandon(job);
    } catch (error) {
      consoleLine('error', 'restoreFinish failed:', error);
      if (alive.current) setInterrupted(job);
      return;
    }
    if (alive.current) setInterrupted(null);
  };

  const pickDestination = async () => {
    const picked = await chooseRestoreDestination();
    if (picked === null || !alive.current) return;
    setDestination(picked);
    // A run this visit shows takes the new folder from its next file on.
    if (shownRun !== null && jobs.live === shownRun) shownRun.restoreBase = picked;
  };

  // The card: a run going on here that this visit does not show as its own, or one it took
  // back from the card; else the job the service reports open.
  const liveCard = live !== null && (live !== shownRun || interrupted !== null);
  const staleCard = !liveCard && live === null && interrupted !== null && (!jobs.opening || resuming);
  const cardShown = liveCard || staleCard;

  const hasFiles = Array.isArray(plan?.files);
  const noKeys = tree.selected.length === 0;
  const planDisabled = noKeys || planning || cardShown;
  const startDisabled = !hasFiles || destination === null || planning || cardShown || busy;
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
      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr) minmax(0, 1fr)', gap: 16 }}>
        {liveCard && live && (
          <LiveJobCard
            run={live}
            resumeDisabled={live === shownRun}
            abandonDisabled={jobs.abandonInProgress}
            onResume={() => void resumeRestore(live.asRunningJob())}
            onAbandon={() => void abandonRestore(live.asRunningJob())}
          />
        )}
        {staleCard && interrupted && (
          <InterruptedJobCard
            job={interrupted}
            resumeDisabled={busy}
            abandonDisabled={busy}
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
      {shownRun !== null && shownRun.items.length > 0 && <ProgressCard run={shownRun} summary={summary} />}
    </ScreenFrame>
  );
}

// The "Progress" card of a run: only this card follows the run's every change.
function ProgressCard({ run, summary }: { run: JobRun; summary: RestoreSummary | null }) {
  return (
    <RestoreCard title="Progress" style={{ marginTop: 16 }}>
      <RunnerProgressPanel runner={run.runner} rows={run.items} summary={summary} />
    </RestoreCard>
  );
}
