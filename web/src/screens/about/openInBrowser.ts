import { open } from '@webshell/api/shell';

// The system's default handler first; when the shell refuses or fails, a new window of the page.
export async function openInBrowser(address: string): Promise<void> {
  try {
    await open(address);
  } catch {
    // noopener: the opened page gets no handle on the application's window.
    window.open(address, '_blank', 'noopener');
  }
}
