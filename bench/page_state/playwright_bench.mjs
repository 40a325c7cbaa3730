// The peer: Playwright (playwright-core) on the same Chromium, over its DevTools endpoint. For each
// page: the aria snapshot of the body and a PNG screenshot taken together, as the engine does.
//   node playwright_bench.mjs <devtools http endpoint> <iterations> <url>...
// Prints {"<url>": {"median_ms": n, "chars": n}, ...}.
import { chromium } from "playwright-core";

const [endpoint, iterationsText, ...urls] = process.argv.slice(2);
const iterations = Number(iterationsText);
const warmup = 1;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const browser = await chromium.connectOverCDP(endpoint);
const context = browser.contexts()[0] ?? (await browser.newContext());
const results = {};
for (const url of urls) {
  const page = await context.newPage();
  await page.goto(url, { waitUntil: "load" });
  const times = [];
  let chars = 0;
  for (let i = 0; i < warmup + iterations; i++) {
    const start = performance.now();
    const [snapshot] = await Promise.all([page.locator("body").ariaSnapshot(), page.screenshot({ type: "png" })]);
    const elapsed = performance.now() - start;
    if (i >= warmup) times.push(elapsed);
    chars = snapshot.length;
  }
  results[url] = { median_ms: median(times), chars };
  await page.close();
}
console.log(JSON.stringify(results));
await browser.close();
