import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  // The suites may run as a user who cannot write into ui/ (see run-tests).
  cacheDir: process.env.QM_UI_CACHE_DIR ?? "node_modules/.vite",
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    restoreMocks: true,
  },
});
