// The application's version, an on-demand update check, the local service's schema version,
// the product's home link and the copyright notice. Nothing is kept between visits.
import { useState, type CSSProperties, type ReactNode } from 'react';
import { fetchHealthInfo } from '../../api/health';
import type { ClientVersionInfo, HealthInfo } from '../../api/types';
import { fetchClientVersionInfo } from '../../api/updates';
import { readAppVersion } from '../../shared/appVersion';
import { pagePlatform } from '../../shared/platform';
import { errorMessage } from '../../shared/errorText';
import { MAKER_NAME, PRODUCT_HOME_URL } from '../../shared/product';
import { useLatestLoad, useShown } from '../../shared/useLatestLoad';
import { SecondaryButton } from '../../ui/Button';
import { Card } from '../../ui/Card';
import { ScreenFrame } from '../../ui/ScreenFrame';
import {
  ABOUT_HEALTH_TIMEOUT_MS,
  aboutServiceBase,
  downloadAddress,
  latestText,
  updateVerdict,
} from './aboutRules';
import { openInBrowser } from './openInBrowser';
import { palette } from '../../ui/theme';
import { useFocusReturn } from '../../ui/focus';

const labelStyle: CSSProperties = {
  width: 220,
  color: palette.gray500,
  textAlign: 'left',
  fontWeight: 400,
  verticalAlign: 'top',
  padding: '6px 0',
};

const valueStyle: CSSProperties = { padding: '6px 0' };

const smallButtonStyle: CSSProperties = { fontSize: 12, padding: '4px 10px' };

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <tr>
      <th scope="row" style={labelStyle}>
        {label}
      </th>
      <td style={valueStyle}>{children}</td>
    </tr>
  );
}

// The health reply within ABOUT_HEALTH_TIMEOUT_MS: then, or when the screen has gone, the request
// is aborted, and a reply that comes after counts as none.
async function healthWithin(base: string, gone: AbortSignal): Promise<HealthInfo> {
  const controller = new AbortController();
  const abort = () => controller.abort();
  const timer = setTimeout(abort, ABOUT_HEALTH_TIMEOUT_MS);
  gone.addEventListener('abort', abort);
  try {
    const reply = await fetchHealthInfo(base, controller.signal);
    if (controller.signal.aborted) throw new Error('no health reply in time');
    return reply;
  } finally {
    clearTimeout(timer);
    gone.removeEventListener('abort', abort);
  }
}

export function AboutScreen() {
  const [serviceBase] = useState(aboutServiceBase);
  const version = useLatestLoad(() => readAppVersion(), [], '');
  const health = useLatestLoad((gone) => healthWithin(serviceBase, gone), [serviceBase], null as HealthInfo | null);
  const [info, setInfo] = useState<ClientVersionInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [checkTime, setCheckTime] = useState<Date | null>(null);
  const shown = useShown();
  // The button turns itself off while it checks: the focus comes back to it after.
  const checkButton = useFocusReturn<HTMLButtonElement>(checking);

  const checkForUpdates = async () => {
    setChecking(true);
    setCheckError(null);
    const platform = pagePlatform();
    let current = version.data;
    if (current === '') {
      current = await readAppVersion();
      if (!shown()) return;
      if (current !== '' && current !== version.data) version.set(current);
    }
    try {
      const reply = await fetchClientVersionInfo(platform, 'stable', current);
      if (!shown()) return;
      setInfo(reply ? reply : null);
      setCheckTime(new Date());
    } catch (error) {
      if (!shown()) return;
      setInfo(null);
      setCheckTime(new Date());
      setCheckError(errorMessage(error));
    }
    setChecking(false);
  };

  const verdict = updateVerdict(info, version.data);
  const download = downloadAddress(info);
  const schemaVersion = health.data?.db_schema_version;
  const schema = typeof schemaVersion === 'number' ? String(schemaVersion) : '—';

  return (
    <ScreenFrame title="About Quillorant">
      <Card>
        <table style={{ fontSize: 14, borderCollapse: 'collapse', width: '100%' }}>
          <tbody>
            <Row label="App Version">{version.data || '—'}</Row>
            <Row label="Updates">
              <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8, fontSize: 12 }}>
                <SecondaryButton
                  ref={checkButton.ref}
                  style={smallButtonStyle}
                  disabled={checking}
                  onClick={() => {
                    checkButton.pressed();
                    void checkForUpdates();
                  }}
                >
                  {checking ? 'Checking…' : 'Check for updates'}
                </SecondaryButton>
                {checkError !== null ? <span style={{ color: palette.red700 }}>{checkError}</span> : null}
                {checkError === null && info ? (
                  verdict === true ? (
                    <span>
                      Latest: <strong>{latestText(info)}</strong>
                      {info.mandatory ? ' (required)' : ' (optional)'}
                    </span>
                  ) : (
                    <span>You're up to date.</span>
                  )
                ) : null}
                {checkError === null && !info && checkTime ? <span>Checked {checkTime.toLocaleString()}</span> : null}
                {verdict === true && download ? (
                  <SecondaryButton style={smallButtonStyle} onClick={() => void openInBrowser(download)}>
                    Download latest
                  </SecondaryButton>
                ) : null}
                {info?.has_update && download ? (
                  <div style={{ flexBasis: '100%', color: palette.amber700, whiteSpace: 'pre-wrap' }}>
                    After downloading, please <strong>quit Quillorant fully</strong> before running the installer.
                    <br />
                    {'Windows may show a SmartScreen warning. Click More info → Run anyway.  Do NOT uninstall old version.'}
                  </div>
                ) : null}
              </div>
            </Row>
            <Row label="DB Schema Version">{schema}</Row>
            <Row label="Quillorant Home">
              <a href={PRODUCT_HOME_URL} target="_blank" rel="noreferrer">
                {PRODUCT_HOME_URL}
              </a>
            </Row>
            <Row label="Copyright">{`© ${new Date().getFullYear()} ${MAKER_NAME}`}</Row>
          </tbody>
        </table>
      </Card>
    </ScreenFrame>
  );
}
