import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { clearLogRing, recordLogLine } from '../../shared/logRing';
import { FeedbackDialog } from './FeedbackDialog';

function open() {
  const onClose = vi.fn();
  const onSubmit = vi.fn();
  render(<FeedbackDialog onClose={onClose} onSubmit={onSubmit} />);
  return { onClose, onSubmit };
}

const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const send = () => screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => {
  localStorage.clear();
  clearLogRing();
});

describe('FeedbackDialog', () => {
  it('is a modal dialog labelled "Send Feedback" with both boxes ticked when nothing is stored', () => {
    open();
    const dialog = screen.getByRole('dialog', { name: 'Send Feedback' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByText('Tell us what worked and what didn’t. You can include the restore summary and recent logs.')).toBeTruthy();
    expect(screen.getByLabelText('Message').getAttribute('placeholder')).toBe('Type your feedback here…');
    expect(screen.getByLabelText('Contact (optional)').getAttribute('placeholder')).toBe('Email or phone');
    expect(box('Include restore summary').checked).toBe(true);
    expect(box('Attach recent logs').checked).toBe(true);
  });

  it('opens with the message field focused and closes on Esc from wherever the focus is', () => {
    const { onClose, onSubmit } = open();
    expect(document.activeElement).toBe(screen.getByLabelText('Message'));
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'a' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    box('Attach recent logs').focus();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it.each([
    ['Message', 'It broke on Tuesday'],
    ['Contact (optional)', 'ann@example.com'],
    ['Message', '   '],
  ])('does not close on Esc once something is typed into %s, and keeps the text', (label, text) => {
    const { onClose } = open();
    type(label, text);
    fireEvent.keyDown(screen.getByLabelText(label), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe(text);
    // Emptied again, the dialog may go.
    type(label, '');
    fireEvent.keyDown(screen.getByLabelText(label), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps Tab and Shift+Tab inside the dialog, going round at either end', async () => {
    const user = userEvent.setup();
    render(
      <>
        <button type="button">behind the dialog</button>
        <FeedbackDialog onClose={vi.fn()} onSubmit={vi.fn()} />
      </>,
    );
    const message = screen.getByLabelText('Message');
    type('Message', 'Hello');
    const order = [message, screen.getByLabelText('Contact (optional)'), box('Include restore summary'), box('Attach recent logs'),
      screen.getByRole('button', { name: 'Cancel' }), send()];
    for (const next of [...order.slice(1), order[0]]) {
      await user.tab();
      expect(document.activeElement).toBe(next);
    }
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(send());
    // With nothing to send, "Send" is left out and "Cancel" is the last stop.
    type('Message', '');
    message.focus();
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
  });

  it('keeps the focus where the user put it when the window renders it again', () => {
    const props = { onClose: vi.fn(), onSubmit: vi.fn() };
    const { rerender } = render(<FeedbackDialog {...props} />);
    screen.getByLabelText('Contact (optional)').focus();
    const onClose = vi.fn();
    rerender(<FeedbackDialog onClose={onClose} onSubmit={vi.fn()} />);
    expect(document.activeElement).toBe(screen.getByLabelText('Contact (optional)'));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('stops listening for Esc once it is gone', () => {
    const onClose = vi.fn();
    const { unmount } = render(<FeedbackDialog onClose={onClose} onSubmit={vi.fn()} />);
    unmount();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps "Send" disabled at 60 % while the message is blank, whatever the contact', () => {
    open();
    expect(send().disabled).toBe(true);
    type('Contact (optional)', 'me@x.org');
    type('Message', '  \n  ');
    expect(send().disabled).toBe(true);
    expect(send().style.opacity).toBe('0.6');
    type('Message', 'hello');
    expect(send().disabled).toBe(false);
  });

  it('a summary box cleared in Settings starts clear; ticked in the dialog, it starts ticked from then on', () => {
    localStorage.setItem('ql.settings.feedback.includeSummary', 'false');
    const first = open();
    expect(box('Include restore summary').checked).toBe(false);
    fireEvent.click(box('Include restore summary'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(first.onClose).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('ql.pref.feedback.includeSummary')).toBe('true');
    document.body.innerHTML = '';
    open();
    expect(box('Include restore summary').checked).toBe(true);
  });

  it('sends the composed text, both flags and the trimmed contact, without waiting; each press sends again', () => {
    localStorage.setItem('ql.restore.lastSummaryText', 'Restored 2 files');
    recordLogLine('log', ['Boot: ready=true set']);
    const { onSubmit } = open();
    type('Message', 'Works well ');
    type('Contact (optional)', ' 0100 ');
    fireEvent.click(send());
    fireEvent.click(send());
    expect(onSubmit).toHaveBeenCalledTimes(2);
    const [submission] = onSubmit.mock.calls[0];
    expect(submission.contact).toBe('0100');
    expect(submission.includeLog).toBe(true);
    expect(submission.includeSummary).toBe(true);
    expect(submission.message).toMatch(
      /^Works well \n\n---\nLast restore summary \(recent\):\nRestored 2 files\n\n---\nRecent logs \(last 200 lines\):\n\S+ Boot: ready=true set\n\n---\nContact: 0100$/,
    );
  });

  it('sends true flags with no summary stored, and a null contact when it is blank', () => {
    const { onSubmit } = open();
    type('Message', 'x');
    type('Contact (optional)', '   ');
    fireEvent.click(send());
    expect(onSubmit).toHaveBeenCalledWith({ message: 'x', includeLog: true, includeSummary: true, contact: null });
  });

  it('a cleared log box is stored and sent as false', () => {
    recordLogLine('log', ['something']);
    const { onSubmit } = open();
    fireEvent.click(box('Attach recent logs'));
    expect(localStorage.getItem('ql.pref.feedback.includeLog')).toBe('false');
    type('Message', 'x');
    fireEvent.click(send());
    expect(onSubmit).toHaveBeenCalledWith({ message: 'x', includeLog: false, includeSummary: true, contact: null });
  });

  it('closes on a backdrop click, not on a click inside the panel', () => {
    const { onClose } = open();
    fireEvent.click(screen.getByRole('dialog'));
    fireEvent.click(screen.getByLabelText('Message'));
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = screen.getByTestId('feedback-backdrop');
    expect(backdrop.style.background).toBe('rgba(0, 0, 0, 0.35)');
    expect(backdrop.style.zIndex).toBe('50');
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
