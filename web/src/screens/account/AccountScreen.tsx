import { useEffect, useId, useState } from 'react';
import type { UserProfile } from '../../api/types';
import { getUserMe, setPassword } from '../../api/user';
import { ensureBackend } from '../../boot/backend';
import { onWindowRefresh } from '../../boot/refresh';
import { PrimaryButton } from '../../ui/Button';
import { Card, CardStack } from '../../ui/Card';
import { ScreenFrame } from '../../ui/ScreenFrame';
import { TextField } from '../../ui/TextField';
import { colors } from '../../ui/theme';
import { failureText } from '../../shared/errorText';
import { useLatestLoad } from '../../shared/useLatestLoad';
import { FieldRow } from './FieldRow';
import { comparePasswords, shownOrDash } from './passwordRules';

const rowsStyle = { display: 'flex', flexDirection: 'column', gap: 10 } as const;

// The profile once the local service answers; none when it cannot be read. While the service
// cannot be had, the load fails and what was shown stays.
async function loadProfile(signal: AbortSignal): Promise<UserProfile | null> {
  await ensureBackend();
  if (signal.aborted) throw signal.reason;
  return getUserMe().catch(() => null);
}

export function AccountScreen() {
  const [newPassword, setNewPassword] = useState('');
  const [reentered, setReentered] = useState('');
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const newId = useId();
  const reenterId = useId();

  // Loaded at start and again at each focus of the window; a load is dropped when a newer one
  // starts or the screen is left.
  const profileLoad = useLatestLoad(loadProfile, [], null);
  const profile = profileLoad.data;
  const { reload } = profileLoad;
  useEffect(() => onWindowRefresh(() => void reload()), [reload]);

  const { bothFilled, matching } = comparePasswords(newPassword, reentered);

  const save = async () => {
    const email = profile?.email;
    if (!matching || !email) return;
    setSaving(true);
    setMessage(null);
    try {
      await setPassword(email, newPassword);
      setMessage('Password updated.');
      setNewPassword('');
      setReentered('');
    } catch (failure) {
      setMessage(failureText(failure, 'Failed to update password.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <ScreenFrame title="Account">
      <CardStack style={{ maxWidth: 420 }}>
        <Card title="Profile">
          <div style={rowsStyle}>
            <FieldRow label="Name">
              <span style={{ fontSize: 14 }}>{shownOrDash(profile?.name)}</span>
            </FieldRow>
            <FieldRow label="Email">
              <span style={{ fontSize: 14 }}>{shownOrDash(profile?.email)}</span>
            </FieldRow>
          </div>
        </Card>
        <Card title="Change password">
          <div style={rowsStyle}>
            <FieldRow label="New password" htmlFor={newId}>
              <TextField
                id={newId}
                type="password"
                placeholder="Enter new password"
                value={newPassword}
                onChange={(e) => setNewPassword(e.target.value)}
                style={{ width: '100%' }}
              />
            </FieldRow>
            <FieldRow label="Re-enter" htmlFor={reenterId}>
              <TextField
                id={reenterId}
                type="password"
                placeholder="Re-enter new password"
                value={reentered}
                onChange={(e) => setReentered(e.target.value)}
                style={{ width: '100%' }}
              />
            </FieldRow>
            {bothFilled && !matching && (
              <div style={{ color: colors.errorRed, fontSize: 12 }}>Passwords do not match.</div>
            )}
            <div>
              <PrimaryButton disabled={!matching || saving} disabledOpacity={0.5} onClick={() => void save()}>
                {saving ? 'Saving…' : 'Save password'}
              </PrimaryButton>
            </div>
            {message !== null && <div style={{ color: colors.info, fontSize: 12 }}>{message}</div>}
          </div>
        </Card>
      </CardStack>
    </ScreenFrame>
  );
}
