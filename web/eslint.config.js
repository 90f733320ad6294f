// Lint rules of the interface: typescript-eslint's recommended set with type information, React's
// hooks rules (a missed dependency is a stale value on screen), and the folders' layering.
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// What each folder of src/ may import besides itself: shared code flows only downward, so
// a folder never reaches one above it and no two folders depend on each other.
const MAY_IMPORT = {
  shared: [],
  api: ['shared'],
  ui: ['shared'],
  boot: ['api', 'shared', 'ui'],
  restoreRun: ['api', 'shared', 'ui'],
  cloudTree: ['api', 'shared', 'ui'],
  screens: ['restoreRun', 'cloudTree', 'boot', 'api', 'shared', 'ui'],
  app: ['screens', 'restoreRun', 'cloudTree', 'boot', 'api', 'shared', 'ui'],
};
const FOLDERS = Object.keys(MAY_IMPORT);
// Test helpers serve tests only.
const TEST_HELPERS = ['./src/test', './src/restoreRun/testing'];
const SCREENS = readdirSync(new URL('./src/screens', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const layerZones = FOLDERS.map((folder) => ({
  target: `./src/${folder}`,
  from: FOLDERS.filter((other) => other !== folder && !MAY_IMPORT[folder].includes(other)).map((other) => `./src/${other}`),
  message: `${folder}/ may import only ${MAY_IMPORT[folder].join(', ') || 'itself'}.`,
})).filter((zone) => zone.from.length > 0);
// A screen never imports another screen: what two screens share lives below them.
const screenZones = SCREENS.map((screen) => ({
  target: `./src/screens/${screen}`,
  from: './src/screens',
  except: [`./${screen}`],
  message: 'A screen never imports another screen.',
}));
const helperZone = { target: './src', from: TEST_HELPERS, message: 'Test helpers are for tests.' };

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, import: importPlugin },
    settings: {
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // A screen's loads list what they ask with, as effects do.
      'react-hooks/exhaustive-deps': ['error', { additionalHooks: '^useLatestLoad$' }],
      'import/no-cycle': 'error',
    },
  },
  {
    // Tests may reach across folders (a rule that spans screens is tested where it lives).
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}', 'src/test/**', 'src/restoreRun/testing/**'],
    rules: {
      'import/no-restricted-paths': ['error', { zones: [...layerZones, ...screenZones, helperZone] }],
      'no-restricted-imports': [
        'error',
        {
          paths: [{ name: 'vitest', message: 'Test-only code lives in src/test.' }],
          patterns: [{ group: ['@testing-library/*'], message: 'Test-only code lives in src/test.' }],
        },
      ],
    },
  },
  {
    // Tests take act() from Testing Library: setup.ts bounds that one by the test's life, so that a
    // test that times out leaves no act() scope open under the tests after it.
    files: ['src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          paths: [
            { name: 'react', importNames: ['act'], message: "Take act from '@testing-library/react'." },
            { name: 'react-dom/test-utils', message: "Take act from '@testing-library/react'." },
          ],
        },
      ],
    },
  },
  {
    files: ['bench/**/*.{js,mjs}', 'src/test/*.mjs', '*.js'],
    languageOptions: { globals: { process: 'readonly', console: 'readonly', URL: 'readonly' } },
  },
);
