// The Restore screen's state for one visit: its opening requests, the plan, the destination and
// the actions on the page's restore job. The cards only show what this gives them.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { getUserMe } from '../../api/user';
import { getRestoreConflictPolicy } from '../../api/settings';
import { restorePlan, restoreRunning } from '../../api/restore';
import type { RestorePlan, RunningJob, RunningJobReply } from '../../api/types';
import { useCloudTree, type CloudTreeState } from '../../cloudTree/useCloudTree';
import { accountRootName } from '../../cloudTree/treeLoad';
import { BeginRefused, pageRestoreJobs, type JobRun, type RunOwner } from '../../restoreRun/restoreJob';
import type { ConflictChoice, RestoreSummary } from '../../restoreRun/types';
import { consoleLine } from '../../shared/logRing';
import { nowIso } from '../../shared/time';
import { useLatestLoad, useShown } from '../../shared/useLatestLoad';
import { chooseRestoreDestination } from './chooseRestoreDestination';
import { planSelectedBytes, planToRunItems, storeSummary } from './runItems';

export const EMPTY_PLAN_ALERT = 'Select at least one file or folder to restore.';
export const NO_BASE_ALERT = 'Restore location is missing. Please choose a restore folder.';
export const REAUTHORIZE_ALERT = 'Could not re-authorize restore folder. Please reselect it.';
export const NO_PENDING_ALERT = 'No pending items to resume.';

export interface AlreadyRunning {
  job_id?: string;
  started_at?: string;
}

export interface RestoreScreenState {
  tree: CloudTreeState;
  policy: ConflictChoice;
  defaultPolicy: ConflictChoice;
  // A click on a radio button, also on the one already on: the settings' default no longer moves it.
  touchPolicy: () => void;
  setPolicy: (choice: ConflictChoice) => void;
  destination: string | null;
  pickDestination: () => void;
  plan: RestorePlan | null;
  planning: boolean;
  planRestore: () => void;
  planDisabled: boolean;
  startDisabled: boolean;
  startTitle: string;
  confirmOpen: boolean;
  setConfirmOpen: (open: boolean) => void;
  startRestore: () => void;
  alreadyRunning: AlreadyRunning | null;
  // Why the last plan, start or resume of this visit came to no run, when it was refused or
  // failed before its first file; none once another is tried.
  cannotBegin: string | null;
  // The run this visit started or took back; its card stays after it has ended.
  shownRun: JobRun | null;
  summary: RestoreSummary | null;
  // A run going on here that this visit does not show as its own, or one it took back.
  liveCard: JobRun | null;
  // Else the job the service reports open.
  staleCard: RunningJob | null;
  busy: boolean;
  abandonInProgress: boolean;
  resumeRestore: (job: RunningJob) => void;
  abandonRestore: (job: RunningJob) => void;
}

function userIdOf(reply: unknown): string | number | null {
  const id = reply !== null && typeof reply === 'object' ? (reply as { user_id?: unknown }).user_id : undefined;
  if (typeof id === 'number' && Number.isFinite(id)) return id;
  if (typeof id === 'string' && id !== '') return id;
  return null;
}

// What an error says, for the screen.
function reasonOf(error: unknown): string {
  if (error instanceof BeginRefused) return error.reason;
  if (error instanceof Error && error.message) return error.message;
  return String(error);
}

function planRefusal(reply: unknown): string | null {
  if (reply === null || typeof reply !== 'object' || Array.isArray((reply as { files?: unknown }).files)) return null;
  const detail = (reply as { detail?: unknown }).detail;
  return typeof detail === 'string' && detail !== '' ? detail : null;
}

function policyOf(answer: unknown): ConflictChoice {
  return answer === 'skip' || answer === 'overwrite' ? answer : 'rename';
}

// The page's restore job: a run outlives every visit of this screen.
const jobs = pageRestoreJobs;

// What the card of an open job holds becomes, given what it held: a rule that a check of the
// service's open job answers with, applied when the answer comes.
type OpenJobRule = (held: RunningJob | null) => RunningJob | null;
const applied = (held: RunningJob | null, rule: OpenJobRule) => rule(held);

// When the screen is built: the job the service reports open. A begin under way may be what it
// reports, and a run going on here is shown as itself.
function openedJob(owner: RunOwner) {
  return (reply: RunningJobReply | null): OpenJobRule =>
    (held) => (reply?.ok !== true || !reply.job || jobs.opening || jobs.isShownBy(owner) ? held : reply.job);
}

// Offered again: what the service reports, unless a run is under way here.
function offeredJob(reply: RunningJobReply | null): OpenJobRule {
  return (held) => (jobs.busy ? held : reply?.ok === true && reply.job ? reply.job : null);
}

export function useRestoreScreen(): RestoreScreenState {
  useSyncExternalStore(jobs.subscribe, () => jobs.version);

  const me = useLatestLoad(() => getUserMe().then(userIdOf), [], null as string | number | null);
  const userId = me.data;
  const tree = useCloudTree(userId);
  const [destination, setDestination] = useState<string | null>(null);
  const [plan, setPlan] = useState<RestorePlan | null>(null);
  const [planning, setPlanning] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [shownRun, setShownRun] = useState<JobRun | null>(null);
  const [summary, setSummary] = useState<RestoreSummary | null>(null);
  const [alreadyRunning, setAlreadyRunning] = useState<AlreadyRunning | null>(null);
  const [cannotBegin, setCannotBegin] = useState<string | null>(null);
  const [resuming, setResuming] = useState(false);
  const shown = useShown();

  // The job that the service still has open, if any: asked when the screen is built, then
  // offered again after a run that could not report all its failures, or one that ended while
  // this visit did not show it. The answer is a rule for what the card holds, applied when it
  // comes.
  const [owner] = useState<RunOwner>(() => ({
    runStarted: (run) => {
      setShownRun(run);
      setSummary(null);
      setCannotBegin(null);
    },
    runEnded: (_run, end) => {
      setSummary(end.summary);
      openJob.set(null);
      setAlreadyRunning(null);
      storeSummary(end.summary);
      if (end.leftOpen) offerOpenJob();
    },
  }));
  const openJob = useLatestLoad(() => restoreRunning().then(openedJob(owner)), [owner], null as RunningJob | null, {
    keep: applied,
  });
  const interrupted = openJob.data;
  const { reload: checkOpenJob } = openJob;
  const offerOpenJob = useCallback(() => void checkOpenJob(() => restoreRunning().then(offeredJob)), [checkOpenJob]);

  // The Settings screen's default, and the choice of this visit: a click on a radio button
  // before the default arrives keeps what it chose.
  const stored = useLatestLoad(() => getRestoreConflictPolicy().then(policyOf), [], 'rename' as ConflictChoice);
  const defaultPolicy = stored.data;
  const [chosen, setChosen] = useState<ConflictChoice | null>(null);
  const policy = chosen ?? defaultPolicy;

  useEffect(() => () => jobs.detach(owner), [owner]);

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
    setCannotBegin(null);
    try {
      const reply = await restorePlan(rootName ?? '', keys);
      if (!shown()) return;
      setPlan(reply);
      const refusal = planRefusal(reply);
      if (refusal !== null) setCannotBegin(`The plan was refused: ${refusal}`);
    } catch (error) {
      consoleLine('error', 'restorePlan failed:', error);
      if (shown()) setCannotBegin(`The plan could not be made: ${reasonOf(error)}`);
    } finally {
      if (shown()) setPlanning(false);
    }
  };

  const startRestore = async () => {
    const startedAt = nowIso();
    const files = plan?.files;
    if (!Array.isArray(files) || files.length === 0) {
      window.alert(EMPTY_PLAN_ALERT);
      return;
    }
    setCannotBegin(null);
    let outcome;
    try {
      outcome = await jobs.start(
        { restoreBase: destination ?? '', items: planToRunItems(plan), bytesPlanned: planSelectedBytes(plan), startedAt },
        { conflictPolicy: policy, accountRootName: rootName },
        owner,
      );
    } catch (error) {
      // Nothing has begun: the screen says why, and may be used again at once.
      if (shown()) setCannotBegin(`The restore could not begin: ${reasonOf(error)}`);
      throw error;
    }
    if (shown() && outcome.kind === 'already-running') setAlreadyRunning(outcome.runningJob);
  };

  const resumeRestore = async (job: RunningJob) => {
    setResuming(true);
    setCannotBegin(null);
    try {
      const outcome = await jobs.resume(job, { conflictPolicy: policy, accountRootName: rootName }, owner, (base) => {
        if (shown()) setDestination(base);
      });
      if (!shown()) return;
      if (outcome.kind === 'no-base') window.alert(NO_BASE_ALERT);
      else if (outcome.kind === 'not-allowed') window.alert(REAUTHORIZE_ALERT);
      else if (outcome.kind === 'pending-failed') {
        consoleLine('error', 'restorePendingItems failed:', outcome.error);
        setCannotBegin(`The restore could not resume: ${reasonOf(outcome.error)}`);
      }
      else if (outcome.kind === 'no-pending') {
        window.alert(NO_PENDING_ALERT);
        openJob.set(null);
      } else if (outcome.kind === 'attached' && jobs.live === outcome.run) {
        // The run goes on as it was, to its own folder; its card stays until it ends.
        setDestination(outcome.run.restoreBase);
        openJob.set(outcome.run.asRunningJob());
      }
    } finally {
      if (shown()) setResuming(false);
    }
  };

  const abandonRestore = async (job: RunningJob) => {
    try {
      await jobs.abandon(job);
    } catch (error) {
      consoleLine('error', 'restoreFinish failed:', error);
      if (shown()) openJob.set(job);
      return;
    }
    if (shown()) openJob.set(null);
  };

  const pickDestination = async () => {
    const picked = await chooseRestoreDestination();
    if (picked === null || !shown()) return;
    setDestination(picked);
    // A run this visit shows takes the new folder from its next file on.
    if (shownRun !== null && jobs.live === shownRun) shownRun.restoreBase = picked;
  };

  const liveCard = live !== null && (live !== shownRun || interrupted !== null) ? live : null;
  const staleCard = liveCard === null && live === null && (!jobs.opening || resuming) ? interrupted : null;
  const cardShown = liveCard !== null || staleCard !== null;

  const hasFiles = Array.isArray(plan?.files);
  const startTitle = planning
    ? 'Please wait — planning…'
    : !hasFiles
      ? 'Plan first'
      : destination === null
        ? 'Choose destination'
        : busy
          ? 'Restore in progress'
          : 'Start restore';

  return {
    tree,
    policy,
    defaultPolicy,
    touchPolicy: () => setChosen(policy),
    setPolicy: setChosen,
    destination,
    pickDestination: () => void pickDestination(),
    plan,
    planning,
    planRestore: () => void planRestore(),
    planDisabled: tree.selected.length === 0 || planning || cardShown,
    startDisabled: !hasFiles || destination === null || planning || cardShown || busy,
    startTitle,
    confirmOpen,
    setConfirmOpen,
    startRestore: () => {
      startRestore().catch((error: unknown) => consoleLine('error', error));
    },
    alreadyRunning,
    cannotBegin,
    shownRun,
    summary,
    liveCard,
    staleCard,
    busy,
    abandonInProgress: jobs.abandonInProgress,
    resumeRestore: (job) => void resumeRestore(job),
    abandonRestore: (job) => void abandonRestore(job),
  };
}
