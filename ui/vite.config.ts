import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import tailwindcss from '@tailwindcss/vite';

// The host embeds exactly three files (index.html, one script, one style
// sheet), so the font is inlined into the CSS and nothing goes to public/.
export default defineConfig({
  base: '/',
  publicDir: false,
  plugins: [preact(), tailwindcss()],
  build: {
    outDir: process.env.GAVELRY_UI_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: () => true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
