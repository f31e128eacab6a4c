// One browser per test file; each test opens the page in a fresh context with
// the native test double, the resource endpoints and a catalogue service.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

import { nativeDoubleScript } from "./nativeDouble.js";
import { defaultNativeState, startPageServer } from "./pageServer.mjs";

export function chromiumPath() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // next
      }
    }
  }
  throw new Error("chromium is not on PATH (scripts/setup installs it)");
}

export const artefactsDir = process.env.ZARNU_TEST_ARTEFACTS || path.join(os.tmpdir(), "zarnu-ui-artefacts");

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), args: ["--disable-gpu", "--font-render-hinting=none"] });
}

// options: native (resource state), initialState, viewport, peaks, testFetch,
// catalogue: async (pageOrigin) => ({ url, close }) starting the catalogue service.
export async function openPage(browser, options = {}) {
  const native = options.native || defaultNativeState();
  const pageServer = await startPageServer(native);
  const catalogue = options.catalogue ? await options.catalogue(pageServer.url) : null;
  const viewport = options.viewport || { width: 410, height: 700 };
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));

  const config = {
    initialState: { currentHostBpm: 120, alsFormat: false, ...options.initialState },
    catalogueUrl: catalogue ? catalogue.url : "",
    peaks: options.peaks || [],
    testFetch: options.testFetch,
  };
  await page.addInitScript(nativeDoubleScript, config);
  await page.goto(pageServer.url + "/");

  const session = {
    page,
    catalogue,
    native,
    origin: pageServer.url,
    errors,
    events: (name) =>
      page.evaluate((n) => window.__nativeDouble.events.filter((e) => !n || e.name === n), name),
    deliver: (name, payload = null) => page.evaluate(([n, p]) => window.__nativeDouble.deliver(n, p), [name, payload]),
    // The first event of that name (after `after` of them) whose payload passes the test.
    waitForEvent: async (name, test = () => true, after = 0, timeoutMs = 10000) => {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = (await session.events(name)).slice(after).find((e) => test(e.payload));
        if (found) return found.payload;
        if (Date.now() > deadline) throw new Error(`no "${name}" event arrived`);
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    },
    splashDismissed: () => page.waitForFunction(() => window.__nativeDouble.visible, null, { timeout: 10000 }),
    rowTitles: () => page.$$eval(".row:not([hidden]) .title", (els) => els.map((e) => e.textContent)),
    screenshot: async (name) => {
      fs.mkdirSync(artefactsDir, { recursive: true });
      await page.screenshot({ path: path.join(artefactsDir, `page-${name}.png`) });
    },
    close: async () => {
      await context.close();
      await pageServer.close();
      if (catalogue) await catalogue.close();
    },
  };
  return session;
}
