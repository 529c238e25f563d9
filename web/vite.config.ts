/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The site the page names in its texts; a build may point it elsewhere (TREVLA_SITE=...).
const site = process.env.TREVLA_SITE ?? 'https://trevla.app';

export default defineConfig({
  // The program serves these files from its own origin, so every path is absolute from its root.
  base: '/',
  define: {
    __TREVLA_SITE__: JSON.stringify(site),
  },
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    // Flags and the like are pulled into the bundle: the page loads nothing but its own three files.
    assetsInlineLimit: 100_000,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'scripts/**/*.test.mjs'],
    // Dates are written in local time: pin the zone so the expected texts do not depend on the machine.
    env: { TZ: 'Europe/Zagreb' },
    // A loaded CI machine can be slow to render; a slow test is not a failed one.
    testTimeout: 20_000,
  },
});
