// The native side's data endpoints, served under the page's own root. Each
// read is bounded in time and answers a fallback rather than throwing.

const timeoutMs = 5000;

async function get(path, kind) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(path, { signal: controller.signal, cache: "no-store" });
    if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
    return kind === "text" ? await response.text() : await response.json();
  } finally {
    clearTimeout(timer);
  }
}

async function read(path, fallback, isValid, kind = "json") {
  try {
    const value = await get(path, kind);
    return isValid(value) ? value : fallback;
  } catch (error) {
    console.warn("endpoint failed", path, error);
    return fallback;
  }
}

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export const provider = {
  globalSettings: () => read("api/global-settings.json", {}, isObject),
  persistedState: () => read("api/persisted-state.json", {}, isObject),
  systemInfo: () => read("api/system-info.json", {}, isObject),
  cachedTrackIds: () =>
    read("api/cached-track-ids", [], Array.isArray).then((ids) => ids.filter((id) => typeof id === "string")),
  cachedTonalities: () => read("api/cached-tracks-tonalities.json", {}, isObject),
  // What each cached track keeps for offline use: its entry and local renders.
  cachedTracks: () =>
    read("api/cached-tracks.json", [], Array.isArray).then((entries) =>
      entries.filter((e) => isObject(e) && typeof e.id === "string")
    ),
  waveformPeaks: () => read("api/waveform-peaks", [], Array.isArray),
  diagnosticsLog: () => read("api/diagnostics-log", "", (v) => typeof v === "string", "text"),
};
