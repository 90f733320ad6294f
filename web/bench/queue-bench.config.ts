// Vitest set-up of the Queue screen benchmark; kept apart so the normal test run skips it.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  plugins: [react()],
  resolve: { alias: { '@webshell/api': fileURLToPath(new URL('../../webshell/js/src', import.meta.url)) } },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['bench/queue-bench.test.tsx'],
    testTimeout: 300_000,
    // One fork, nothing else running beside it: timings stay comparable between runs.
    pool: 'forks',
    fileParallelism: false,
  },
});
