// The diagnostics panel: the system's facts, the page's own, a timed test
// download through the native fetcher ("posTestFetch"), and the log.

import { nativeFunctions } from "./vocabulary.js";

const $ = (id) => document.getElementById(id);

function fillFacts(dl, entries) {
  dl.replaceChildren();
  for (const [name, value] of entries) {
    const dt = document.createElement("dt");
    dt.textContent = name;
    const dd = document.createElement("dd");
    dd.textContent = value !== null && typeof value === "object" ? JSON.stringify(value) : String(value);
    dl.append(dt, dd);
  }
}

const ms = (v) => (Number.isFinite(Number(v)) ? `${Number(v).toFixed(1)} ms` : "–");

// pageFacts() -> [[name, value]]; defaultTestUrl() -> text.
export function createDiagnostics({ bridge, provider, pageFacts, defaultTestUrl }) {
  async function fillLog() {
    const text = await provider.diagnosticsLog();
    const log = $("diagnostics-log");
    log.textContent = text.split("\n").slice(-300).join("\n") || "(the log is empty)";
    log.scrollTop = log.scrollHeight;
  }

  async function runTestFetch(url) {
    const out = $("test-fetch-result");
    if (!url) {
      fillFacts(out, [["Result", "Enter an address to test."]]);
      return;
    }
    fillFacts(out, [["Result", "testing…"]]);
    let result;
    try {
      result = await bridge.call(nativeFunctions.posTestFetch, [url], 60000);
    } catch (error) {
      fillFacts(out, [["Result", error.message]]);
      return;
    }
    if (result === null || typeof result !== "object") {
      fillFacts(out, [["Result", "no answer"]]);
      return;
    }
    fillFacts(
      out,
      result.ok
        ? [
            ["Result", "ok"],
            ["Fetcher", result.fetcher],
            ["Connect", ms(result.connectMs)],
            ["First byte", ms(result.ttfbMs)],
            ["Download", ms(result.dlMs)],
            ["Total", ms(result.totalMs)],
            ["Bytes", Number(result.bytes).toLocaleString("en")],
          ]
        : [
            ["Result", result.error === "empty_url" ? "no address" : "failed"],
            ["Fetcher", result.fetcher ?? "–"],
            ["Total", ms(result.totalMs)],
          ]
    );
  }

  $("test-fetch").addEventListener("submit", (event) => {
    event.preventDefault();
    runTestFetch($("test-fetch-url").value.trim());
  });
  $("refresh-log").addEventListener("click", fillLog);

  return {
    async fill() {
      if (!$("test-fetch-url").value) $("test-fetch-url").value = defaultTestUrl();
      fillFacts($("page-info"), pageFacts());
      fillFacts($("system-info"), Object.entries(await provider.systemInfo()));
      fillLog();
    },
  };
}
