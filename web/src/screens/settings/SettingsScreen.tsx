import { useEffect, useState, type ReactNode } from 'react';
import { getRestoreConflictPolicy, getVerifySize, setRestoreConflictPolicy, setVerifySize } from '../../api/settings';
import type { ConflictPolicy } from '../../api/types';
import { SecondaryButton } from '../../ui/Button';
import { Card, CardStack } from '../../ui/Card';
import { useFocusReturn } from '../../ui/focus';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { captionStyle } from '../../ui/theme';
import { useLatestLoad } from '../../shared/useLatestLoad';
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
  const [verify, setVerify] = useState(false);
  const [verifyLoading, setVerifyLoading] = useState(true);
  const [verifySaving, setVerifySaving] = useState(false);
  const [policy, setPolicy] = useState<ConflictPolicy>('unique');
  const [policyLoading, setPolicyLoading] = useState(true);
  const [policyWrites, setPolicyWrites] = useState(0);
  const [policySaved, setPolicySaved] = useState(false);
  const { shown } = useLatestLoad();
  // The first read and every write of the policy, in order: a choice made while the read ran
  // wins over its late answer, and only the latest write decides the mark.
  const policyLoads = useLatestLoad();
  const verifyBox = useFocusReturn<HTMLInputElement>(verifyLoading || verifySaving);

  useEffect(() => {
    getVerifySize()
      .then(
        (enabled) => {
          if (shown()) setVerify(enabled);
        },
        () => undefined,
      )
      .finally(() => {
        if (shown()) setVerifyLoading(false);
      });
    const current = policyLoads.begin();
    getRestoreConflictPolicy()
      .then(
        (stored) => {
          if (current()) setPolicy(stored);
        },
        () => undefined,
      )
      .finally(() => {
        if (shown()) setPolicyLoading(false);
      });
  }, [shown, policyLoads]);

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
    const former = verify;
    setVerify(next);
    setVerifySaving(true);
    const accepted = await setVerifySize(next).catch(() => false);
    if (!shown()) return;
    if (!accepted) setVerify(former);
    setVerifySaving(false);
  };

  const choosePolicy = async (next: ConflictPolicy) => {
    const current = policyLoads.begin();
    setPolicy(next);
    setPolicySaved(false);
    setPolicyWrites((count) => count + 1);
    const accepted = await setRestoreConflictPolicy(next).catch(() => false);
    if (!shown()) return;
    if (current()) setPolicySaved(accepted);
    setPolicyWrites((count) => count - 1);
  };

  const verifyText = verifyLoading ? 'Loading…' : verifySaving ? 'Saving…' : 'Enabled';
  const policyStatus = policyLoading ? 'Loading…' : policyWrites > 0 ? 'Saving…' : policySaved ? 'Saved' : '';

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
              checked={verify}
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
