// The clip browser's start-up. The page shows its own splash, reads what the
// native side keeps (settings, cache), lays out the list, then reports
// "T8 splash_dismissed"; only from then on do events and native-function
// results reach it, so it reads the state again after.

import { download } from "./downloads.js";
import { wireDragOut } from "./dragOut.js";
import { installDropDowns } from "./dropDown.js";
import { applyFilterControls, wireFilters } from "./filters.js";
import { installKeyboard } from "./keyboard.js";
import { loadCatalogue, rebuildTracks, refreshCache, wireBanner } from "./library.js";
import { focusList, list, select, selectedIndex, selectedTrack, wireList } from "./listView.js";
import { wireNativeEvents } from "./nativeEvents.js";
import { notices } from "./notices.js";
import { applyTheme, closePanel, panelOpen, showPanel, wirePanels } from "./panels.js";
import { adoptPlayingTrack, play, stop, togglePlay, wirePlayer } from "./player.js";
import { provider } from "./provider.js";
import { parseSavedState } from "./savedState.js";
import { adoptSavedState, bridge, changed, saveNow, state, toggleFavourite, topics } from "./store.js";
import { offerTempoControl, showTempo } from "./tempo.js";
import { installTooltips } from "./tooltip.js";
import { fromPage, isPreviewTempo, splashDismissedMark } from "./vocabulary.js";
import "./workingSet.js";

const $ = (id) => document.getElementById(id);

const marks = [];
function mark(name) {
  const entry = `${name} t=${performance.now().toFixed(1)}`;
  marks.push(entry);
  bridge.emit(fromPage.uiLog, { msg: entry });
}

function keyboardActions() {
  const selectAndPreview = (index) => {
    const track = select(index);
    if (track && state.saved.autoPreview) play(track);
  };
  return {
    moveSelection: (delta) => {
      const i = selectedIndex();
      selectAndPreview(i < 0 ? list.range().first : i + delta);
    },
    selectEdge: (edge) => select(edge === "first" ? 0 : state.shown.length - 1),
    stop,
    playSelected: () => play(selectedTrack()),
    download: () => download(selectedTrack()),
    focusSearch: () => $("search").focus(),
    leaveSearch: () => {
      $("search").blur();
      focusList();
      if (!selectedTrack()) select(0);
    },
    panelOpen,
    closePanel,
    forward: (key, down) => bridge.emit(down ? fromPage.forwardKeyDown : fromPage.forwardKeyUp, { key }),
  };
}

function withDeadline(promise, ms, fallback) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(fallback), ms))]);
}

function dismissSplash() {
  if (state.splashDismissed) return;
  state.splashDismissed = true;
  $("splash").hidden = true;
  mark(splashDismissedMark);
  afterSplash();
}

// Events sent before the dismissal were dropped: read the state again.
async function afterSplash() {
  await refreshCache();
  changed(topics.rows);
  if (state.playback.status === "idle") await adoptPlayingTrack({ now: true });
  if (state.onboardingPending) showPanel("onboarding");
}

function wire() {
  wireFilters();
  wireList({ play: togglePlay, favourite: toggleFavourite, download });
  wireDragOut();
  wirePlayer();
  wireBanner();
  wirePanels(marks);
  installKeyboard(keyboardActions());
  installTooltips();
  installDropDowns();
  wireNativeEvents();
  window.addEventListener("pagehide", saveNow);
}

function tempoFrom(value) {
  const bpm = Math.round(Number(value));
  return Number.isFinite(bpm) && bpm > 0 ? bpm : 0;
}

// Before the list exists: nothing to filter or fetch ahead yet.
function takeTempo(bpm) {
  state.hostBpm = bpm;
  state.tempoOutOfRange = !isPreviewTempo(bpm);
  showTempo();
}

async function start() {
  mark("T2 page_script_start");
  const initial = bridge.initialState;
  takeTempo(tempoFrom(initial.currentHostBpm) || state.hostBpm);
  state.serviceUrl = /^https?:\/\/[^\s]+$/i.test(bridge.catalogueUrl) ? bridge.catalogueUrl.replace(/\/+$/, "") : "";
  wire();
  mark("T3 initial_state_read");

  // Whatever the endpoints do, the splash goes within a bound.
  const [settings, persisted] = await withDeadline(
    Promise.all([provider.globalSettings(), provider.persistedState(), refreshCache()]),
    3000,
    [{}, {}]
  );
  mark("T4 local_state_loaded");

  const savedJson =
    typeof settings.filterStateJson === "string" && settings.filterStateJson
      ? settings.filterStateJson
      : typeof persisted.filterState === "string"
        ? persisted.filterState
        : "";
  adoptSavedState(parseSavedState(savedJson, settings));
  state.onboardingPending = settings.onboardingCompleted !== true;
  applyTheme();
  applyFilterControls();
  if (state.saved.scale !== 1) bridge.emit(fromPage.setEditorSize, { factor: state.saved.scale });

  if (Number.isFinite(persisted.standaloneTempo)) offerTempoControl(Math.round(persisted.standaloneTempo));
  // The host's tempo as it stands now, newer than the initial state's.
  else if (tempoFrom(persisted.currentHostBpm)) takeTempo(tempoFrom(persisted.currentHostBpm));
  rebuildTracks();
  mark("T5 list_ready");
  loadCatalogue();

  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  mark("T6 first_frame");
  focusList();
  dismissSplash();
}

// Even a fault during start-up must not leave the page invisible behind the
// native overlay.
start().catch((error) => {
  console.error(error);
  notices.show("Part of the browser failed to start. Reopen the plug-in window to try again.", "error");
  dismissSplash();
});
