// Page-wide state that outlives every component: it lives on the window, as long as the page.
import type { Child } from '@webshell/api/shell';

export interface BackendHandle {
  baseUrl: string;
}

declare global {
  interface Window {
    __ql_handle?: BackendHandle;
    __ql_booting?: Promise<BackendHandle> | null;
    __ql_backend_child?: Child;
    __ql_pid?: number;
    __ql_mac_debug?: string[];
    // A test setting: see healthWaitLimit in backend.ts.
    __ql_test_health_wait_ms?: number;
  }
}
