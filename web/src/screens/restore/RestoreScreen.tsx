import { useRef, type RefObject } from 'react';
import type { JobRun } from '../../restoreRun/restoreJob';
import type { RestoreSummary } from '../../restoreRun/types';
import type { RestorePlan } from '../../api/types';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { CloudTreeCard, SCROLL_X_RULES, SelectionCard } from '../../cloudTree/CloudTreeCards';
import { RestoreCard } from '../../ui/RestoreCard';
import { RunnerProgressPanel } from '../../restoreRun/RestoreProgressPanel';
import { formatBytes } from '../../restoreRun/formatBytes';
import { InterruptedJobCard, LiveJobCard } from './InterruptedJobCard';
import { OptionsCard } from './OptionsCard';
import { planFileCount, planSelectedBytes } from './runItems';
import { useRestoreScreen } from './useRestoreScreen';

export function RestoreScreen() {
  const state = useRestoreScreen();
  // The focus waits here while a run keeps "Start Restore" off.
  const progressHeading = useRef<HTMLHeadingElement>(null);
  const { liveCard: live, staleCard: interrupted, shownRun, busy } = state;
  return (
    <ScreenFrame title="Restore">
      {/* Inline styles cannot reach the scroll bar: the tree box's rules live here, as long as
          the screen is shown. */}
      <style>{SCROLL_X_RULES}</style>
      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr) minmax(0, 1fr)', gap: 16 }}>
        {live && (
          <LiveJobCard
            run={live}
            resumeDisabled={live === shownRun}
            abandonDisabled={state.abandonInProgress}
            onResume={() => state.resumeRestore(live.asRunningJob())}
            onAbandon={() => state.abandonRestore(live.asRunningJob())}
          />
        )}
        {interrupted && (
          <InterruptedJobCard
            job={interrupted}
            resumeDisabled={busy}
            abandonDisabled={busy}
            onResume={() => state.resumeRestore(interrupted)}
            onAbandon={() => state.abandonRestore(interrupted)}
          />
        )}
        <CloudTreeCard state={state.tree} />
        <div style={{ display: 'flex', flexDirection: 'column', gap: 16, minWidth: 0 }}>
          <OptionsCard state={state} progressHeading={progressHeading} />
          <OverviewCard plan={state.plan} />
          <SelectionCard state={state.tree} />
        </div>
      </div>
      {shownRun !== null && shownRun.items.length > 0 && <ProgressCard run={shownRun} summary={state.summary} heading={progressHeading} />}
    </ScreenFrame>
  );
}

function OverviewCard({ plan }: { plan: RestorePlan | null }) {
  return (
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
  );
}

// The "Progress" card of a run: only this card follows the run's every change.
function ProgressCard({ run, summary, heading }: { run: JobRun; summary: RestoreSummary | null; heading: RefObject<HTMLHeadingElement> }) {
  return (
    <RestoreCard title="Progress" style={{ marginTop: 16 }} headingRef={heading}>
      <RunnerProgressPanel runner={run.runner} rows={run.items} summary={summary} />
    </RestoreCard>
  );
}
