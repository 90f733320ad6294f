// The Restore screen's "Options" card: conflict policy, destination, plan and start.
import type { CSSProperties, RefObject } from 'react';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { monoFont } from '../../ui/theme';
import { RestoreCard } from '../../ui/RestoreCard';
import { formatBytes } from '../../restoreRun/formatBytes';
import type { ConflictChoice } from '../../restoreRun/types';
import { localDateTime } from '../../shared/time';
import { planFileCount, planSelectedBytes } from './runItems';
import type { AlreadyRunning, RestoreScreenState } from './useRestoreScreen';
import { useRestoreFocus, type RestoreFocus } from './useRestoreFocus';

const POLICIES: { value: ConflictChoice; label: string }[] = [
  { value: 'rename', label: 'Auto-rename (recommended)' },
  { value: 'skip', label: 'Skip' },
  { value: 'overwrite', label: 'Overwrite' },
];

const keepLook: CSSProperties = { cursor: 'pointer' };
const greyNote: CSSProperties = { color: '#6b7280', fontSize: 12 };
const code: CSSProperties = { fontFamily: monoFont };
// The look of the card's boxes that say why no run starts.
const redBox: CSSProperties = {
  marginTop: 12,
  padding: 12,
  borderRadius: 8,
  border: '1px solid #FCA5A5',
  background: '#FEF2F2',
  color: '#991B1B',
  fontSize: 14,
};

function defaultPolicyText(policy: ConflictChoice): string {
  return policy === 'rename' ? 'Rename (unique)' : policy.charAt(0).toUpperCase() + policy.slice(1);
}

function AlreadyRunningBox({ job }: { job: AlreadyRunning }) {
  return (
    <div style={redBox}>
      <b>A restore is already running</b>
      <div style={{ marginTop: 4 }}>
        Started at <code style={code}>{localDateTime(job.started_at)}</code>.
      </div>
      <div style={{ marginTop: 4 }}>You must wait for it to finish or let Quillorant resume it.</div>
    </div>
  );
}

// Why the last try came to no run; the screen stays as it was, to be used again.
function CannotBeginBox({ reason }: { reason: string }) {
  return (
    <div role="alert" style={{ ...redBox, overflowWrap: 'anywhere' }}>
      {reason}
    </div>
  );
}

function ConfirmBox({ state, focus }: { state: RestoreScreenState; focus: RestoreFocus }) {
  const { plan } = state;
  return (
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
        <code style={code}>{state.destination}</code>?
      </span>
      <PrimaryButton
        disabledOpacity={1}
        style={keepLook}
        onClick={() => {
          focus.confirmClosing();
          state.setConfirmOpen(false);
          state.startRestore();
        }}
      >
        Yes, restore
      </PrimaryButton>
      <SecondaryButton
        ref={focus.confirmCancel}
        disabledOpacity={1}
        style={keepLook}
        onClick={() => {
          focus.confirmClosing();
          state.setConfirmOpen(false);
        }}
      >
        Cancel
      </SecondaryButton>
    </div>
  );
}

export function OptionsCard({ state, progressHeading }: { state: RestoreScreenState; progressHeading: RefObject<HTMLElement | null> }) {
  const noKeys = state.tree.selected.length === 0;
  const focus = useRestoreFocus({ ...state, progressHeading });
  return (
    <RestoreCard title="Options">
      <div style={{ fontSize: 14, fontWeight: 600, marginBottom: 8 }}>When a file already exists</div>
      <div role="radiogroup" aria-label="When a file already exists" style={{ display: 'flex', gap: 16, fontSize: 14 }}>
        {POLICIES.map((option) => (
          <label key={option.value}>
            <input
              type="radio"
              name="conflictPolicy"
              value={option.value}
              checked={state.policy === option.value}
              onClick={state.touchPolicy}
              onChange={() => state.setPolicy(option.value)}
            />{' '}
            {option.label}
          </label>
        ))}
      </div>
      <div style={{ ...greyNote, marginTop: 4 }}>
        Default from Settings: <b>{defaultPolicyText(state.defaultPolicy)}</b>
      </div>
      <div style={{ marginTop: 10, display: 'flex', alignItems: 'center', gap: 10 }}>
        <SecondaryButton disabledOpacity={1} style={keepLook} onClick={state.pickDestination}>
          Restore to…
        </SecondaryButton>
        <span style={greyNote}>{state.destination !== null ? `→ ${state.destination}` : 'No folder selected'}</span>
      </div>
      <div style={{ marginTop: 12, display: 'flex', alignItems: 'center', gap: 8 }}>
        <SecondaryButton
          ref={focus.plan}
          disabledOpacity={1}
          style={keepLook}
          disabled={state.planDisabled}
          title={noKeys ? 'Select something to plan' : 'Plan restore'}
          onClick={() => {
            focus.planPressed();
            state.planRestore();
          }}
        >
          {state.planning ? 'Planning…' : 'Plan'}
        </SecondaryButton>
        <PrimaryButton
          ref={focus.start}
          disabledOpacity={1}
          style={keepLook}
          disabled={state.startDisabled}
          title={state.startTitle}
          onClick={() => state.setConfirmOpen(true)}
        >
          Start Restore
        </PrimaryButton>
        {state.planning && (
          <span ref={focus.planningNote} style={{ fontSize: 12, color: '#6b7280' }}>
            Calculating which files need downloading…
          </span>
        )}
      </div>
      {state.alreadyRunning && <AlreadyRunningBox job={state.alreadyRunning} />}
      {state.cannotBegin !== null && <CannotBeginBox reason={state.cannotBegin} />}
      {state.confirmOpen && <ConfirmBox state={state} focus={focus} />}
    </RestoreCard>
  );
}
