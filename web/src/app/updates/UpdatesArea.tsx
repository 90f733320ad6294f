// The update banner and the system-notice card above every screen, and the polling behind them,
// which lives as long as the App shell.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import type { BroadcastMessage } from '../../api/types';
import { textOf } from '../../shared/text';
import { isWebAddress } from '../../shared/webAddress';
import { getAppVersion } from './desktop';
import { createUpdatePoller, type UpdateBanner, type UpdatePoller, type UpdatesView } from './poller';
import { palette } from '../../ui/theme';

export interface UpdatesAreaProps {
  // "View update" on the banner: shows the About screen.
  onViewUpdate: () => void;
  // The application's version (loads the application-information module on demand).
  loadVersion: () => Promise<string>;
}

export const BANNER_MANDATORY = palette.wine;
export const BANNER_OPTIONAL = palette.navy;

// Matched exactly: "Critical" is not "critical".
export function noticeBackground(severity: unknown): string {
  if (severity === 'critical') return palette.wine;
  if (severity === 'warning') return palette.olive;
  return palette.gray700;
}

const rowStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 10,
  borderRadius: 8,
  color: palette.white,
  fontSize: 13,
  padding: '8px 12px',
  marginBottom: 8,
};

const buttonBase: CSSProperties = {
  color: palette.white,
  fontSize: 12,
  borderRadius: 6,
  padding: '4px 10px',
  cursor: 'pointer',
  whiteSpace: 'nowrap',
};

const viewButtonStyle: CSSProperties = {
  font: 'inherit',
  ...buttonBase,
  background: 'transparent',
  border: `1px solid ${palette.whiteLine}`,
};

const dismissButtonStyle: CSSProperties = {
  font: 'inherit',
  ...buttonBase,
  background: palette.shade25,
  border: 'none',
};

function Banner({ banner, onView, onClose }: { banner: UpdateBanner; onView: () => void; onClose: () => void }) {
  return (
    <div
      role="region"
      aria-label="Update"
      style={{ ...rowStyle, background: banner.mandatory ? BANNER_MANDATORY : BANNER_OPTIONAL }}
    >
      <strong>{banner.mandatory ? 'Important update required:' : 'Update available:'}</strong>
      <span>Version {banner.latest}</span>
      {banner.notes ? <span style={{ opacity: 0.9 }}>– {banner.notes}</span> : null}
      <span style={{ flex: 1 }} />
      <button type="button" style={viewButtonStyle} onClick={onView}>
        View update
      </button>
      <button type="button" style={dismissButtonStyle} onClick={onClose}>
        {banner.mandatory ? 'Remind me later' : 'Dismiss'}
      </button>
    </div>
  );
}

function NoticeCard({ notice, onDismiss }: { notice: BroadcastMessage; onDismiss: () => void }) {
  const link = isWebAddress(notice.link_url) ? notice.link_url : null;
  return (
    <div
      role="region"
      aria-label="System notice"
      style={{ ...rowStyle, background: noticeBackground(notice.severity) }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 700 }}>{textOf(notice.title) || 'System notice'}</div>
        <div>{textOf(notice.body)}</div>
        {link ? (
          <a href={link} target="_blank" rel="noreferrer" style={{ color: palette.blue200, textDecoration: 'underline' }}>
            More…
          </a>
        ) : null}
      </div>
      <button type="button" style={dismissButtonStyle} onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

export function UpdatesArea({ onViewUpdate, loadVersion }: UpdatesAreaProps) {
  const [view, setView] = useState<UpdatesView>({ banner: null, notice: null });
  const poller = useRef<UpdatePoller | null>(null);
  const load = useRef(loadVersion);
  load.current = loadVersion;

  useEffect(() => {
    const instance = createUpdatePoller({
      getAppVersion: () => getAppVersion(() => load.current()),
      onChange: setView,
    });
    poller.current = instance;
    void instance.start();
    return () => instance.stop();
  }, []);

  const { banner, notice } = view;
  return (
    <>
      {banner ? (
        <Banner
          banner={banner}
          onView={onViewUpdate}
          onClose={() => (banner.mandatory ? poller.current?.remindLater() : poller.current?.dismissUpdate())}
        />
      ) : null}
      {notice ? <NoticeCard notice={notice} onDismiss={() => poller.current?.dismissNotice()} /> : null}
    </>
  );
}
