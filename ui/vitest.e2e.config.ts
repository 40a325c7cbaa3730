import { defineConfig } from "vitest/config";

// End-to-end suites: real processes (localbase, taskling, Chromium) started by the tests, one file
// at a time so two stacks never compete for the machine.
export default defineConfig({
  cacheDir: process.env.QM_UI_CACHE_DIR ?? "node_modules/.vite",
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.test.ts"],
    fileParallelism: false,
    testTimeout: 240_000,
    hookTimeout: 240_000,
  },
});
