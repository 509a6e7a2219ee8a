// Lint of the page and its tests: the recommended rules, with undefined names and unused
// bindings as errors; browser globals for the page, node globals for the tests, the build and the
// benchmarks.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    rules: {
      'no-undef': 'error',
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
    },
  },
  {
    files: ['page/src/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } },
  },
  {
    files: ['page/src/core/settings.js'],
    languageOptions: { globals: { __SETTINGS__: 'readonly' } },
  },
  {
    files: ['page/*.mjs', 'page/*.cjs', 'tests/page/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // the functions these tests hand to the browser run there
    files: ['tests/page/**/*.mjs'],
    languageOptions: {
      globals: {
        document: 'readonly', window: 'readonly', localStorage: 'readonly', MutationObserver: 'readonly',
        Node: 'readonly', Element: 'readonly', Option: 'readonly', getComputedStyle: 'readonly', location: 'readonly',
      },
    },
  },
  {
    files: ['page/*.cjs'],
    languageOptions: { sourceType: 'commonjs' },
  },
  {
    // the entries that test builds add to the page
    files: ['tests/page/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } },
  },
];
