import type { RunningJob } from '../../api/types';
import type { JobRun } from '../../restoreRun/restoreJob';
import { useRestoreRunner } from '../../restoreRun/useRestoreRunner';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { localDateTime } from '../../shared/time';

export interface InterruptedJobCardProps {
  job: RunningJob;
  resumeDisabled: boolean;
  abandonDisabled: boolean;
  onResume: () => void;
  onAbandon: () => void;
}

const keepLook = { cursor: 'pointer' } as const;

export function InterruptedJobCard({ job, resumeDisabled, abandonDisabled, onResume, onAbandon }: InterruptedJobCardProps) {
  const count = (value: unknown) => (typeof value === 'number' ? value : 0);
  return (
    <section
      aria-label="Interrupted restore"
      style={{
        marginBottom: 16,
        padding: 14,
        borderRadius: 10,
        border: '1px solid #F59E0B',
        background: '#FFFBEB',
        color: '#92400E',
        minWidth: 0,
      }}
    >
      <div style={{ fontWeight: 600, marginBottom: 4 }}>An interrupted restore is still running</div>
      <div style={{ fontSize: 13, marginBottom: 10 }}>
        Started: {localDateTime(job.started_at)}
        <br />
        Files restored so far: {count(job.items_restored)} / {count(job.items_planned)}
      </div>
      <div style={{ display: 'flex', gap: 10 }}>
        <PrimaryButton disabledOpacity={1} style={keepLook} disabled={resumeDisabled} onClick={onResume}>
          Resume restore
        </PrimaryButton>
        <SecondaryButton disabledOpacity={1} style={keepLook} disabled={abandonDisabled} onClick={onAbandon}>
          Abandon restore
        </SecondaryButton>
      </div>
    </section>
  );
}

// The card of a job whose run is going on in this page, its count following the run.
export function LiveJobCard({ run, ...rest }: Omit<InterruptedJobCardProps, 'job'> & { run: JobRun }) {
  useRestoreRunner(run.runner);
  return <InterruptedJobCard job={run.asRunningJob()} {...rest} />;
}
