// The application's version, from the shell's application-information module, which is loaded
// only when needed (it is a chunk of its own).
export async function loadAppVersion(): Promise<string> {
  const app = await import('@webshell/api/app');
  return app.getVersion();
}
