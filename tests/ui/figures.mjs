// Figures of the page in Chromium, printed (no pass or fail): start-up from
// the first script to the splash's dismissal, building and filtering long
// lists, and the memory the page holds with them. Run: node tests/ui/figures.mjs

import { generatedCatalogue } from "./support/catalogues.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

const runs = 5;
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const browser = await launchBrowser();
try {
  // With peaks: each catalogue entry carries a 128-point waveform.
  const peaks = Array.from({ length: 128 }, (_, i) => Math.round(Math.abs(Math.sin(i / 5)) * 1000) / 1000);
  for (const [count, withPeaks] of [[36, false], [5000, false], [50000, false], [5000, true], [50000, true]]) {
    const startup = [];
    const build = [];
    const filter = [];
    const filterWork = [];
    const nextWork = [];
    let heap = 0;
    let nodes = 0;
    for (let run = 0; run < runs; ++run) {
      const s = await openPage(browser, { catalogue: generatedCatalogue(count, withPeaks ? (t) => ({ ...t, peaks }) : undefined) });
      await s.splashDismissed();
      await s.page.waitForFunction((n) => document.querySelector("#count").textContent === `${n.toLocaleString("en")} tracks`, count, { timeout: 60000 });
      const marks = Object.fromEntries(
        (await s.events("uiLog")).map((e) => [e.payload.msg.split(" ")[0], Number(/t=([0-9.]+)/.exec(e.payload.msg)[1])])
      );
      startup.push(marks.T8 - marks.T2);
      build.push(await s.page.evaluate(() => performance.getEntriesByName("list-build").at(-1).duration));

      // One keystroke's worth of filtering, through to the next frame.
      const filterMs = await s.page.evaluate(async () => {
        const search = document.querySelector("#search");
        const t0 = performance.now();
        search.value = "bass techno";
        search.dispatchEvent(new Event("input", { bubbles: true }));
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        return performance.now() - t0;
      });
      filter.push(filterMs);
      filterWork.push(await s.page.evaluate(() => performance.getEntriesByName("filter").at(-1).duration));
      // The next keystroke, once each track's search text is known.
      nextWork.push(
        await s.page.evaluate(async () => {
          const search = document.querySelector("#search");
          search.value = "bass techn";
          search.dispatchEvent(new Event("input", { bubbles: true }));
          await new Promise((resolve) => requestAnimationFrame(() => resolve()));
          return performance.getEntriesByName("filter").at(-1).duration;
        })
      );

      const cdp = await s.page.context().newCDPSession(s.page);
      await cdp.send("Performance.enable");
      await cdp.send("HeapProfiler.collectGarbage");
      const metrics = Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
      heap = metrics.JSHeapUsedSize || heap;
      nodes = metrics.Nodes || nodes;
      await s.close();
    }
    console.log(
      `${String(count).padStart(6)} tracks${withPeaks ? " with peaks" : ""}: start-up T2→T8 ${fmt(median(startup))}, list build ${fmt(median(build))},` +
        ` filter + frame ${fmt(median(filter))} (filter work ${fmt(median(filterWork))}, next key ${fmt(median(nextWork))}), JS heap ${(heap / 1048576).toFixed(1)} MiB, ${nodes} DOM nodes (median of ${runs})`
    );
  }
} finally {
  await browser.close();
}
