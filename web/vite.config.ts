import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const pageApi = fileURLToPath(new URL('../webshell/js/src', import.meta.url));
const webRoot = fileURLToPath(new URL('.', import.meta.url));

// The web view is QtWebEngine 6.4 (Chromium 102): nothing newer may reach the pages.
export default defineConfig({
  plugins: [react()],
  resolve: { alias: { '@webshell/api': pageApi } },
  // The page API's own tests live beside it, outside this folder; Vitest may load them from there.
  server: { fs: { allow: [webRoot, pageApi] } },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}', '../webshell/js/src/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
  },
});
