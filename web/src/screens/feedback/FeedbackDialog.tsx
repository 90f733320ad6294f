// "Send Feedback": a modal layer over the whole window while the feedback screen is current.
import { useEffect, useId, useRef, useState, type CSSProperties } from 'react';
import type { FeedbackSubmission } from '../../api/types';
import { PrimaryButton, SecondaryButton } from '../../ui/Button';
import { keepTabWithin } from '../../ui/focus';
import { TextField } from '../../ui/TextField';
import { captionStyle, cardStyle, colors, palette } from '../../ui/theme';
import {
  composeFeedbackMessage,
  INCLUDE_LOG_KEYS,
  INCLUDE_SUMMARY_KEYS,
  loadLastSummary,
  PREF_INCLUDE_LOG_KEY,
  PREF_INCLUDE_SUMMARY_KEY,
  readFirstBool,
  recentLogText,
  RECENT_LOG_LINES,
  saveBool,
} from './feedbackRules';

export interface FeedbackDialogProps {
  onClose: () => void;
  // Not awaited: the shell sends, reports a failure and closes the dialog on success.
  onSubmit: (submission: FeedbackSubmission) => void;
}

const backdropStyle: CSSProperties = {
  position: 'fixed',
  top: 0,
  right: 0,
  bottom: 0,
  left: 0,
  background: palette.shade35,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  zIndex: 50,
};

const panelStyle: CSSProperties = {
  ...cardStyle,
  width: 960,
  maxWidth: '90%',
  boxSizing: 'border-box',
};

const fieldLabelStyle: CSSProperties = {
  display: 'block',
  fontSize: 13,
  fontWeight: 600,
  margin: '12px 0 4px 0',
};

const fieldStyle: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
};

export function FeedbackDialog({ onClose, onSubmit }: FeedbackDialogProps) {
  const [message, setMessage] = useState('');
  const [contact, setContact] = useState('');
  const [includeSummary, setIncludeSummary] = useState(() => readFirstBool(INCLUDE_SUMMARY_KEYS, true));
  const [includeLog, setIncludeLog] = useState(() => readFirstBool(INCLUDE_LOG_KEYS, true));
  const ids = useId();
  const headingId = `${ids}-heading`;
  const messageId = `${ids}-message`;
  const contactId = `${ids}-contact`;
  const messageRef = useRef<HTMLTextAreaElement>(null);

  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  // Whether Esc may close: only while nothing is typed, so that a key never throws text away.
  const nothingTyped = useRef(true);
  useEffect(() => {
    closeRef.current = onClose;
    nothingTyped.current = message === '' && contact === '';
  }, [onClose, message, contact]);

  // A keyboard user starts typing at once. The dialog is modal: Tab and Shift+Tab go round
  // inside it. Focus is given once: the window re-rendering around the dialog must not pull it
  // back.
  useEffect(() => {
    messageRef.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      if (event.key === 'Tab' && panelRef.current) {
        keepTabWithin(panelRef.current, event);
      } else if (event.key === 'Escape' && nothingTyped.current) {
        event.preventDefault();
        closeRef.current();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  const toggleSummary = () => {
    const next = !includeSummary;
    setIncludeSummary(next);
    saveBool(PREF_INCLUDE_SUMMARY_KEY, next);
  };
  const toggleLog = () => {
    const next = !includeLog;
    setIncludeLog(next);
    saveBool(PREF_INCLUDE_LOG_KEY, next);
  };

  const send = () => {
    const text = composeFeedbackMessage({
      message,
      contact,
      includeSummary,
      includeLog,
      summary: loadLastSummary(),
      logText: recentLogText(RECENT_LOG_LINES),
    });
    const trimmedContact = contact.trim();
    onSubmit({ message: text, includeLog, includeSummary, contact: trimmedContact === '' ? null : trimmedContact });
  };

  return (
    <div
      style={backdropStyle}
      data-testid="feedback-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div ref={panelRef} role="dialog" aria-modal="true" aria-labelledby={headingId} style={panelStyle}>
        <h2 id={headingId} style={{ fontSize: 18, fontWeight: 600, margin: '0 0 4px 0' }}>
          Send Feedback
        </h2>
        <div style={captionStyle}>
          Tell us what worked and what didn’t. You can include the restore summary and recent logs.
        </div>

        <label htmlFor={messageId} style={fieldLabelStyle}>
          Message
        </label>
        <textarea
          ref={messageRef}
          id={messageId}
          value={message}
          placeholder="Type your feedback here…"
          onChange={(event) => setMessage(event.target.value)}
          style={{
            ...fieldStyle,
            minHeight: 260,
            resize: 'vertical',
            border: `1px solid ${colors.border}`,
            borderRadius: 8,
            padding: '8px 10px',
            font: 'inherit',
          }}
        />

        <label htmlFor={contactId} style={fieldLabelStyle}>
          Contact (optional)
        </label>
        <TextField
          id={contactId}
          value={contact}
          placeholder="Email or phone"
          onChange={(event) => setContact(event.target.value)}
          style={{ ...fieldStyle, height: 36 }}
        />

        <div style={{ marginTop: 12, fontSize: 14 }}>
          <label style={{ display: 'block', marginBottom: 6 }}>
            <input type="checkbox" checked={includeSummary} onChange={toggleSummary} /> Include restore summary
          </label>
          <label style={{ display: 'block' }}>
            <input type="checkbox" checked={includeLog} onChange={toggleLog} /> Attach recent logs
          </label>
        </div>

        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 }}>
          <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
          <PrimaryButton disabled={message.trim() === ''} onClick={send}>
            Send
          </PrimaryButton>
        </div>
      </div>
    </div>
  );
}
