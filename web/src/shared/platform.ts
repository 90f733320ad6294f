// The platform word the local service's update and download answers are keyed by. The product
// ships for Windows and macOS; any other page counts as macOS.
export type Platform = 'windows' | 'macos';

export function pagePlatform(onError: (error: unknown) => void = () => undefined): Platform {
  try {
    return navigator.userAgent.includes('Windows') ? 'windows' : 'macos';
  } catch (error) {
    onError(error);
    return 'macos';
  }
}
