// The preview: play and stop requests to the native side, what the page
// knows of the preview in play, and the player at the foot of the window.

import { isNetworkRender, selectRender } from "./model.js";
import { notices } from "./notices.js";
import { provider } from "./provider.js";
import { maxRecents } from "./savedState.js";
import { bridge, changed, idlePlayback, onChange, peaksOf, remember, saveSoon, state, titleOf, topics } from "./store.js";
import { fromPage, nativeFunctions, tempoRangeText } from "./vocabulary.js";
import { cleanPeaks, drawWaveform } from "./waveform.js";

const $ = (id) => document.getElementById(id);

// The native side ends every load within about 70 s (10 s to connect, 60 s to
// download, then the decode): past this the answer was lost, not late.
const loadGiveUpMs = 90 * 1000;
// After the user's stop, progress still on its way is not a preview to adopt
// until the native side has answered the stop (or this long has passed).
const stopSettleMs = 3000;
const noOutputText = "No audio output — the preview will play when the host processes audio";
// Why a load failed, as the native side names it: for the notice, and short for the player.
const failureWords = {
  stalled: ["the render server stopped sending", "server stopped sending"],
  unreachable: ["the render server could not be reached", "server could not be reached"],
  unreadable: ["what arrived is not a preview this player can read", "preview cannot be read"],
  noPreview: ["this track has no preview", "no preview"],
  tempoOutOfRange: [`the host tempo is outside ${tempoRangeText} BPM`, `tempo outside ${tempoRangeText}`],
  noAnswer: ["no answer came in time", "no answer in time"],
};

let loadTimer = 0;
let userStoppedAt = 0;
// Whether progress that arrives now may still be from before the user's stop.
export const justStopped = () => Date.now() - userStoppedAt < stopSettleMs;
// The native side answered the stop.
export const stopAnswered = () => (userStoppedAt = 0);

const isActive = (p) => p.status === "playing" || p.status === "loading";

export function togglePlay(track) {
  const p = state.playback;
  if (p.trackId === track.id && isActive(p)) stop();
  else play(track);
}

export function play(track) {
  if (!track || track.renderBpms.length === 0) return;
  userStoppedAt = 0;
  state.playback = { ...idlePlayback, trackId: track.id, status: "loading" };
  const loading = state.playback;
  clearTimeout(loadTimer);
  loadTimer = setTimeout(() => {
    if (state.playback === loading && loading.status === "loading") failLoad(track.id, "noAnswer");
  }, loadGiveUpMs);
  bridge.emit(fromPage.playElement, {
    urlTemplate: track.renderUrlTemplate,
    availableBpms: track.renderBpms,
    trackId: track.id,
    keepPitch: state.saved.keepPitch,
  });
  state.saved.recents = [track.id, ...state.saved.recents.filter((id) => id !== track.id)].slice(0, maxRecents);
  remember(track);
  saveSoon();
  changed(topics.player, topics.rows, topics.workingSet);
}

export function stop() {
  if (state.playback.status === "idle") return;
  bridge.emit(fromPage.stopPlayback, {});
  userStoppedAt = Date.now();
  endPlayback("idle");
}

// The preview is over, one way or another: no load is waited for any more.
export function endPlayback(status, reason = "") {
  clearTimeout(loadTimer);
  state.playback = { ...state.playback, status, progress: 0, reason };
  changed(topics.player, topics.rows);
}

export function startPlayback() {
  clearTimeout(loadTimer);
  state.playback.status = "playing";
  state.playback.progress = 0;
  changed(topics.player, topics.rows);
  loadPeaks();
}

// Progress with no preview known to the page (it was started before this page
// loaded, or an event was lost): ask the native side what plays.
let adoptingSince = 0;
export async function adoptPlayingTrack({ now = false } = {}) {
  if (now) adoptingSince = 0;
  if (Date.now() - adoptingSince < 2000) return;
  adoptingSince = Date.now();
  const persisted = await provider.persistedState();
  const id = typeof persisted.currentTrackId === "string" ? persisted.currentTrackId : "";
  if (persisted.isPlaying === true && id && state.playback.status === "idle" && !justStopped()) {
    state.playback = { ...idlePlayback, trackId: id, status: "playing" };
    changed(topics.player, topics.rows);
    loadPeaks();
  }
}

export function failLoad(trackId, reason) {
  if (state.playback.trackId === trackId) endPlayback("failed", reason);
  const words = failureWords[reason];
  const track = state.byId.get(trackId);
  const fromLibrary = track && track.renderUrlTemplate && !isNetworkRender(track.renderUrlTemplate);
  notices.show(
    fromLibrary
      ? `The preview of “${titleOf(trackId)}” kept in your library could not be played. Download the track again to repair it.`
      : words
        ? `The preview of “${titleOf(trackId)}” could not be loaded: ${words[0]}.`
        : `The preview of “${titleOf(trackId)}” could not be loaded. Check the connection and try again.`,
    "error"
  );
}

export function setProgress(progress) {
  const p = state.playback;
  p.progress = Math.max(0, Math.min(1, progress));
  changed(topics.progress);
}

// The render the native side plays: the one nearest the host tempo, by the
// rule the native side follows.
function tempoText(track) {
  const render = track ? selectRender(track.renderBpms, state.hostBpm) : 0;
  return render > 0 ? `render ${render} → host ${state.hostBpm}` : "";
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

export function updatePlayer() {
  const p = state.playback;
  const title = $("player-title");
  const toggle = $("player-toggle");
  const active = isActive(p);
  const track = state.byId.get(p.trackId);
  if (!p.trackId) {
    title.textContent = "Nothing playing";
    title.classList.add("dim");
  } else {
    const failed = (failureWords[p.reason] || [])[1] || "could not load";
    const status = p.status === "loading" ? " · loading…" : p.status === "failed" ? ` · ${failed}` : "";
    title.textContent = titleOf(p.trackId) + status;
    title.classList.toggle("dim", !active);
  }
  const tempo = $("player-tempo");
  setText(tempo, active ? tempoText(track) : "");
  tempo.hidden = tempo.textContent === "";
  toggle.disabled = !p.trackId || !track?.renderBpms.length;
  toggle.setAttribute("aria-label", active ? "Stop" : "Play");
  toggle.firstChild.firstChild.setAttribute("href", active ? "#i-stop" : "#i-play");
  drawWaveform($("waveform"), playerPeaks(), p.progress);
  const output = $("player-output");
  output.hidden = state.audioOutput;
  setText(output, state.audioOutput ? "" : noOutputText);
}

onChange(topics.player, updatePlayer);
onChange(topics.tempo, updatePlayer);
onChange(topics.progress, () => drawWaveform($("waveform"), playerPeaks(), state.playback.progress));

// The render's own peaks once the native side has them, else what is known
// of the track (its catalogue's, or those of an earlier play).
function playerPeaks() {
  const p = state.playback;
  if (p.status === "playing" && p.peaks.length) return p.peaks;
  const track = state.byId.get(p.trackId);
  return (track && peaksOf(track)) || [];
}

// The peaks of the render in play: for the player, and for its row from then on.
async function loadPeaks() {
  const forTrack = state.playback.trackId;
  let peaks;
  try {
    peaks = cleanPeaks(await bridge.call(nativeFunctions.getWaveformPeaks, [], 2000));
  } catch {
    peaks = cleanPeaks(await provider.waveformPeaks());
  }
  if (state.playback.trackId !== forTrack) return;
  state.playback.peaks = peaks;
  if (peaks.length > 0) state.learnedPeaks.set(forTrack, Object.freeze(peaks));
  changed(topics.player, topics.rows);
}

export function wirePlayer() {
  $("player-toggle").addEventListener("click", () => {
    const track = state.byId.get(state.playback.trackId);
    if (track) togglePlay(track);
  });
}
