import { useId, useState, type CSSProperties, type FormEvent } from 'react';
import { Card } from '../../ui/Card';
import { PrimaryButton } from '../../ui/Button';
import { PageColumn } from '../../ui/ScreenFrame';
import { TextField } from '../../ui/TextField';
import { colors, palette } from '../../ui/theme';
import { failureText } from '../../shared/errorText';
import { signIn } from './signIn';

const labelStyle: CSSProperties = { display: 'block', fontSize: 13, color: colors.label, marginBottom: 4 };
const inputStyle: CSSProperties = { width: '100%', height: 34, borderRadius: 6 };
const errorStyle: CSSProperties = {
  fontSize: 14,
  color: palette.red700,
  background: colors.errorBoxBackground,
  borderRadius: 6,
  padding: '8px 12px',
  margin: '0 0 12px 0',
};

export function SignInScreen({ onDone }: { onDone: () => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const emailId = useId();
  const passwordId = useId();

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setError(null);
    setBusy(true);
    try {
      await signIn(email, password, onDone);
    } catch (failure) {
      setError(failureText(failure, 'Login error'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageColumn>
      <img src="/banner.png" alt="Quillorant" style={{ height: 28, width: 'auto', maxWidth: 280, display: 'block' }} />
      <p style={{ fontSize: 14, color: colors.muted }}>Welcome to Quillorant.</p>
      {error !== null && (
        <div role="alert" style={errorStyle}>
          {error}
        </div>
      )}
      <Card title="Log in" style={{ maxWidth: 420 }}>
        <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
          <div>
            <label htmlFor={emailId} style={labelStyle}>
              Email
            </label>
            <TextField
              id={emailId}
              type="email"
              required
              placeholder="you@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              style={inputStyle}
            />
          </div>
          <div>
            <label htmlFor={passwordId} style={labelStyle}>
              Password
            </label>
            <TextField
              id={passwordId}
              type="password"
              required
              placeholder="Your password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              style={inputStyle}
            />
          </div>
          <div>
            <PrimaryButton type="submit" disabled={busy} disabledOpacity={0.5}>
              {busy ? 'Signing in…' : 'Log in'}
            </PrimaryButton>
          </div>
        </form>
      </Card>
    </PageColumn>
  );
}
