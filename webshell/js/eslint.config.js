// Lint rules of the page API and the page scripts: typescript-eslint's recommended set.
import js from '@eslint/js';
import tseslint from 'typescript-eslint';

export default tseslint.config({ ignores: ['node_modules/'] }, js.configs.recommended, tseslint.configs.recommended);
