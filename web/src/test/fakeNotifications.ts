// A stand-in for the web view's Notification API in tests: records what was shown and answers
// permission requests with a chosen answer.
import { vi } from 'vitest';

export interface FakeNotifications {
  shown: { title: string; body: string | undefined }[];
  setPermission(permission: NotificationPermission): void;
  // What a permission request answers (default: the permission stays as it is).
  answerRequestWith(answer: NotificationPermission): void;
  requests: number;
  // Makes creating a notification throw.
  failCreation(): void;
}

export function installFakeNotifications(initial: NotificationPermission = 'granted'): FakeNotifications {
  let permission: NotificationPermission = initial;
  let answer: NotificationPermission | null = null;
  let fail = false;
  const fake: FakeNotifications = {
    shown: [],
    setPermission: (next) => {
      permission = next;
    },
    answerRequestWith: (next) => {
      answer = next;
    },
    requests: 0,
    failCreation: () => {
      fail = true;
    },
  };
  class FakeNotification {
    static get permission(): NotificationPermission {
      return permission;
    }
    static async requestPermission(): Promise<NotificationPermission> {
      fake.requests += 1;
      if (answer !== null) permission = answer;
      return permission;
    }
    constructor(title: string, options?: NotificationOptions) {
      if (fail) throw new TypeError('Illegal constructor');
      fake.shown.push({ title, body: options?.body });
    }
  }
  vi.stubGlobal('Notification', FakeNotification);
  return fake;
}
