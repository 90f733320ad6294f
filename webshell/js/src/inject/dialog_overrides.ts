// Injected into every page by the dialog plug-in: alert and confirm become the native message
// and confirmation boxes. The page does not wait for alert; confirm gives a promise of the answer.
import { ipc } from '../ipc';

function text(args: unknown[]): string {
  return args.length === 0 || args[0] === undefined ? '' : String(args[0]);
}

window.alert = (...args: unknown[]): void => {
  try {
    ipc()
      .invoke('plugin:dialog|message', { message: text(args) })
      .catch(() => undefined);
  } catch {
    // No bridge in this page: the message cannot be shown.
  }
};

const confirmBox = (...args: unknown[]): Promise<boolean> => {
  try {
    return ipc()
      .invoke('plugin:dialog|confirm', { message: text(args) })
      .then((answer) => answer === true);
  } catch (error) {
    return Promise.reject(error);
  }
};
window.confirm = confirmBox as unknown as typeof window.confirm;
