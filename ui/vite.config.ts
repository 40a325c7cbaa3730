import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react()],
  // The shell serves the build under its own scheme; relative asset paths work under any origin
  // (and in the end-to-end tests' plain HTTP server).
  base: "./",
  clearScreen: false,
  build: {
    target: "es2022",
    // The shell embeds the folder and serves it itself; one fixed folder keeps `./qm build` simple.
    outDir: process.env.QM_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    reportCompressedSize: false,
    // The entry chunk is ~140 KB compressed with React and the hosted-service client; the
    // benchmark (ui/bench/bundle_bench) watches its size instead of this warning.
    chunkSizeWarningLimit: 1024,
  },
  server: { port: 1420, strictPort: true },
});
