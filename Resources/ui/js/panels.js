// The panels over the list (settings, diagnostics, the welcome), the page's
// preferences they hold, the volume slider, and links out of the page.

import { createDiagnostics } from "./diagnostics.js";
import { focusList } from "./listView.js";
import { isNetworkRender, renderUrl } from "./model.js";
import { provider } from "./provider.js";
import { bridge, changed, saveSoon, state, topics } from "./store.js";
import { fromPage, tempoRangeText, themes, uiScales } from "./vocabulary.js";
import { wireVolumeSlider } from "./volumeSlider.js";

const $ = (id) => document.getElementById(id);

export function applyTheme() {
  document.documentElement.dataset.theme = state.saved.theme;
  changed(topics.player, topics.rows);
}

function setScale(factor) {
  if (!uiScales.includes(factor)) return;
  state.saved.scale = factor;
  bridge.emit(fromPage.setEditorSize, { factor });
  bridge.emit(fromPage.saveDisplaySettings, { uiScale: factor });
}

let openPanel = null;
export const panelOpen = () => openPanel !== null && !openPanel.hidden;

export function showPanel(id) {
  if (openPanel) openPanel.hidden = true;
  openPanel = id ? $(id) : null;
  if (openPanel) {
    openPanel.hidden = false;
    openPanel.querySelector("[data-close], button, input, select")?.focus();
  } else focusList();
}

// Escape closes a panel, but the welcome stays until it is answered.
export function closePanel() {
  if (openPanel && openPanel.id === "onboarding") return;
  showPanel(null);
}

function pageFacts(marks) {
  return [
    ["Catalogue", state.serviceUrl || "(none configured)"],
    ["Catalogue state", state.catalogue.status === "error" ? state.catalogue.error : state.catalogue.status],
    ["Tracks", `${state.catalogue.tracks.length} listed, ${state.cached.size} in the library`],
    ["Host tempo", `${state.hostBpm} BPM${state.tempoOutOfRange ? ` (outside ${tempoRangeText})` : ""}`],
    ["Audio output", state.audioOutput ? "processed" : "not processed (no device, or the host suspends the plug-in)"],
    ["Start-up", marks.join(" · ")],
  ];
}

function defaultTestUrl() {
  const selected = state.byId.get(state.selectedId);
  const selectedUrl = selected ? renderUrl(selected, state.hostBpm) : "";
  return (isNetworkRender(selectedUrl) && selectedUrl) || (state.serviceUrl ? `${state.serviceUrl}/api/catalogue` : "");
}

// A checkbox or choice of the settings panel that is one saved preference.
function wirePreference(id, name, read) {
  $(id).addEventListener("change", () => {
    state.saved[name] = read($(id));
    saveSoon();
  });
}

// marks: the start-up marks so far, shown among the page's facts.
export function wirePanels(marks) {
  const diagnostics = createDiagnostics({ bridge, provider, pageFacts: () => pageFacts(marks), defaultTestUrl });
  $("open-settings").addEventListener("click", () => {
    $("setting-scale").value = String(state.saved.scale);
    $("setting-theme").value = state.saved.theme;
    $("setting-autopreview").checked = state.saved.autoPreview;
    $("setting-nativetext").checked = state.saved.nativeTextField;
    $("setting-dragas").value = state.saved.dragAs;
    $("setting-keeppitch").checked = state.saved.keepPitch;
    showPanel("settings");
  });
  $("open-diagnostics").addEventListener("click", () => {
    showPanel("diagnostics");
    diagnostics.fill();
  });
  for (const close of document.querySelectorAll("[data-close]")) close.addEventListener("click", () => showPanel(null));

  $("setting-scale").addEventListener("change", () => setScale(Number($("setting-scale").value)));
  $("setting-theme").addEventListener("change", () => {
    const theme = $("setting-theme").value;
    if (!themes.includes(theme)) return;
    state.saved.theme = theme;
    applyTheme();
    bridge.emit(fromPage.saveDisplaySettings, { theme });
  });
  const checked = (input) => input.checked;
  wirePreference("setting-autopreview", "autoPreview", checked);
  wirePreference("setting-keeppitch", "keepPitch", checked);
  wirePreference("setting-nativetext", "nativeTextField", checked);
  wirePreference("setting-dragas", "dragAs", (select) => (["audio", "clip"].includes(select.value) ? select.value : ""));

  wireVolumeSlider($("volume"), bridge, bridge.initialState.volume);

  $("onboarding-done").addEventListener("click", () => {
    bridge.emit(fromPage.completeOnboarding, {});
    state.onboardingPending = false;
    showPanel(null);
  });

  // Links leave through the native side, into the user's browser.
  document.addEventListener("click", (event) => {
    const link = event.target.closest("a[href]");
    if (!link) return;
    event.preventDefault();
    const url = link.href;
    if (/^https?:\/\//i.test(url)) bridge.emit(fromPage.openUrl, { url });
  });
}
