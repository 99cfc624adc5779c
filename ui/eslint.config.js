// The page's lint: ESLint's recommended rules and the rules of hooks. The
// plugin's other rules describe what React Compiler can memoize; the page is
// Preact without it, and reads refs while rendering on purpose (the fields
// that keep what is typed). TypeScript 7 has no JavaScript API for
// typescript-eslint's parser, so Babel parses the sources (types and JSX);
// the type check (tsc) reports unused and undefined names with the types in
// view, so those two rules are left to it.
import js from '@eslint/js';
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js}'],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [['@babel/preset-typescript', { isTSX: true, allExtensions: true }]],
        },
      },
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-undef': 'off',
      'no-unused-vars': 'off',
    },
  },
];
