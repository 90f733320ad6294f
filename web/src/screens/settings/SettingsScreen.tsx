import { useState, type ReactNode } from 'react';
import { getRestoreConflictPolicy, getVerifySize, setRestoreConflictPolicy, setVerifySize } from '../../api/settings';
import type { ConflictPolicy } from '../../api/types';
import { SecondaryButton } from '../../ui/Button';
import { Card, CardStack } from '../../ui/Card';
import { useFocusReturn } from '../../ui/focus';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { captionStyle } from '../../ui/theme';
import { useLatestLoad, useShown } from '../../shared/useLatestLoad';
import { FileTypesEditor } from './FileTypesEditor';
import {
  DEFAULT_LOCAL_SETTINGS, loadIncludeSummary, loadLocalSettings, saveIncludeSummary, saveLocalSettings,
  type LocalSettings,
} from './localSettings';
import { SelectField, type SelectOption } from './SelectField';

const POLICY_OPTIONS: readonly SelectOption<ConflictPolicy>[] = [
  { value: 'unique', label: 'Unique (auto-rename)' },
  { value: 'overwrite', label: 'Overwrite' },
  { value: 'skip', label: 'Skip existing' },
];

const checkLine = { display: 'inline-flex', alignItems: 'center', gap: 8, fontSize: 14 } as const;

function SettingCard({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <Card title={title}>
      <div style={{ ...captionStyle, marginTop: -6, marginBottom: 12 }}>{description}</div>
      {children}
    </Card>
  );
}

export function SettingsScreen() {
  const [local, setLocal] = useState<LocalSettings>(() => loadLocalSettings());
  const [includeSummary, setIncludeSummary] = useState(() => loadIncludeSummary());
  // A failed read leaves the box unchecked; while it runs the box cannot change.
  const verify = useLatestLoad(() => getVerifySize(), [], false);
  const [verifySaving, setVerifySaving] = useState(false);
  // A failed read leaves "unique". A choice made while the read runs wins over its late answer.
  const storedPolicy = useLatestLoad(() => getRestoreConflictPolicy(), [], 'unique' as ConflictPolicy);
  const [chosenPolicy, setChosenPolicy] = useState<ConflictPolicy | null>(null);
  const policy = chosenPolicy ?? storedPolicy.data;
  // Every write of the policy, in order: only the latest decides the mark, shown once none runs.
  const policyWrite = useLatestLoad<boolean>(() => null, [], false);
  const [policyWrites, setPolicyWrites] = useState(0);
  const shown = useShown();
  const verifyLoading = verify.state === 'loading';
  const verifyBox = useFocusReturn<HTMLInputElement>(verifyLoading || verifySaving);

  // Every change writes the whole set of local settings; a visit without one writes nothing.
  const changeLocal = (next: LocalSettings) => {
    setLocal(next);
    saveLocalSettings(next);
  };

  const toggleIncludeSummary = (next: boolean) => {
    setIncludeSummary(next);
    saveIncludeSummary(next);
  };

  const changeVerify = async (next: boolean) => {
    verifyBox.pressed();
    const former = verify.data;
    verify.set(next);
    setVerifySaving(true);
    const accepted = await setVerifySize(next).catch(() => false);
    if (!shown()) return;
    if (!accepted) verify.set(former);
    setVerifySaving(false);
  };

  const choosePolicy = async (next: ConflictPolicy) => {
    setChosenPolicy(next);
    setPolicyWrites((count) => count + 1);
    await policyWrite.reload(() => setRestoreConflictPolicy(next).catch(() => false));
    if (shown()) setPolicyWrites((count) => count - 1);
  };

  const verifyText = verifyLoading ? 'Loading…' : verifySaving ? 'Saving…' : 'Enabled';
  const policySaved = policyWrite.state === 'loaded' && policyWrite.data;
  const policyStatus = storedPolicy.state === 'loading' ? 'Loading…' : policyWrites > 0 ? 'Saving…' : policySaved ? 'Saved' : '';

  return (
    <ScreenFrame title="Settings">
      <CardStack>
        <SettingCard title="Diagnostics" description="Allow anonymous error details to be included with feedback you send.">
          <label style={checkLine}>
            <input
              type="checkbox"
              checked={local.sendDiagnostics}
              onChange={(event) => changeLocal({ ...local, sendDiagnostics: event.target.checked })}
            />
            Attach recent log snippets with feedback
          </label>
        </SettingCard>
        <SettingCard
          title="Include restore summary by default"
          description="When sending feedback, pre-check “Include restore summary (counts/bytes)”."
        >
          <label style={checkLine}>
            <input type="checkbox" checked={includeSummary} onChange={(event) => toggleIncludeSummary(event.target.checked)} />
            Enabled
          </label>
        </SettingCard>
        <SettingCard
          title="Verify uploads (HEAD)"
          description="After each upload completes, perform an HTTP HEAD on the object and confirm size (and checksum if available). Catches partial uploads; adds one tiny request per file."
        >
          <label style={checkLine}>
            <input
              ref={verifyBox.ref}
              type="checkbox"
              checked={verify.data}
              disabled={verifyLoading || verifySaving}
              onChange={(event) => void changeVerify(event.target.checked)}
            />
            {verifyText}
          </label>
        </SettingCard>
        <SettingCard title="Startup" description="Quillorant is configured to start with your system (set during install).">
          <label style={{ ...checkLine, opacity: 0.7 }}>
            {/* Managed by the installer: shown, never changed here. */}
            <input type="checkbox" checked={local.startOnLoginEnabled} readOnly onChange={() => undefined} />
            Start on system login (managed by installer)
          </label>
        </SettingCard>
        <SettingCard
          title="Default Restore Conflict Policy"
          description="Used to pre-fill the Restore screen. You can still change it per restore."
        >
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <SelectField
              aria-label="Default Restore Conflict Policy"
              value={policy}
              options={POLICY_OPTIONS}
              onChange={(next) => void choosePolicy(next)}
            />
            <span role="status" style={captionStyle}>
              {policyStatus}
            </span>
          </div>
        </SettingCard>
        <SettingCard title="Watched file types" description="Select which file types the watcher should include.">
          <FileTypesEditor />
        </SettingCard>
        <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
          <SecondaryButton title="Reset all settings to defaults" onClick={() => changeLocal({ ...DEFAULT_LOCAL_SETTINGS })}>
            Reset to defaults
          </SecondaryButton>
        </div>
      </CardStack>
    </ScreenFrame>
  );
}
