// What the native side tells the page, and what the page does about it.

import { finishDownload, download, redownload } from "./downloads.js";
import { setSearch } from "./filters.js";
import { refreshCache } from "./library.js";
import { focusList } from "./listView.js";
import { notices } from "./notices.js";
import { adoptPlayingTrack, endPlayback, failLoad, justStopped, setProgress, startPlayback, stopAnswered } from "./player.js";
import { bridge, changed, setHostTempo, state, titleOf, topics } from "./store.js";
import { tempoRangeText, toPage } from "./vocabulary.js";

const payloadId = (p) => (p && typeof p.trackId === "string" ? p.trackId : "");
const payloadText = (p) => (p && typeof p.value === "string" ? p.value : "");
const renderRows = () => changed(topics.rows);

function wirePlayback(on) {
  on(toPage.playbackProgress, (p) => {
    const progress = Number(p && p.progress);
    if (!Number.isFinite(progress)) return;
    if (state.playback.status === "idle" || !state.playback.trackId) {
      if (!justStopped()) adoptPlayingTrack(); // else: what was sent before the stop
      return;
    }
    if (state.playback.status === "playing") setProgress(progress);
  });

  on(toPage.playbackStarted, () => {
    if (!state.playback.trackId) adoptPlayingTrack();
    else startPlayback();
  });

  // The native side never reports the stop of a preview that a new request
  // replaces: any stop is the end, of a load too (a drag's end, no audio output).
  on(toPage.playbackStopped, () => {
    stopAnswered();
    if (state.playback.status !== "failed") endPlayback("idle");
  });

  on(toPage.audioOutputChanged, (p) => {
    state.audioOutput = !(p && p.active === false);
    changed(topics.player);
  });

  on(toPage.trackPlayLatency, (p) => {
    const id = payloadId(p);
    if (id && id !== state.playback.trackId) return;
    state.playback.latencyMs = Number(p.loadMs) || 0;
  });

  on(toPage.audioLoadFailed, (p) => {
    const reason = p && typeof p.reason === "string" ? p.reason : "";
    failLoad(payloadId(p) || state.playback.trackId, reason);
  });
}

function wireTempo(on) {
  // A tempo outside the range comes as its value and then the mismatch:
  // whichever turns it out of range first warns, once.
  const warnOutOfRange = () =>
    notices.show(`The host tempo is outside ${tempoRangeText} BPM, so previews stop. Set a tempo within that range to preview.`, "error");

  on(toPage.bpmChanged, (p) => {
    const bpm = Math.round(Number(p && p.bpm));
    if (!Number.isFinite(bpm) || bpm <= 0) return;
    const wasOut = state.tempoOutOfRange;
    setHostTempo(bpm);
    if (!wasOut && state.tempoOutOfRange) warnOutOfRange();
  });

  on(toPage.bpmMismatch, () => {
    const wasOut = state.tempoOutOfRange;
    state.tempoOutOfRange = true;
    changed(topics.tempo);
    if (!wasOut) warnOutOfRange();
  });
}

function wireLibrary(on) {
  on(toPage.seedingComplete, () => refreshCache().then(renderRows));

  on(toPage.trackCached, (p) => {
    const id = payloadId(p);
    if (!id) return;
    finishDownload(id);
    refreshCache().then(() => {
      renderRows();
      notices.show(`“${titleOf(id)}” is in your library: drag it by its handle into your DAW.`, "ok");
    });
  });

  on(toPage.trackCacheFailed, (p) => {
    const id = payloadId(p);
    if (!id) return;
    finishDownload(id);
    renderRows();
    const track = state.byId.get(id);
    notices.show(
      `“${titleOf(id)}” could not be downloaded. Check the connection and the free disk space, then try again.`,
      "error",
      track && track.downloadUrl ? { label: "Retry", run: () => download(track) } : null
    );
  });
}

function wireDrags(on) {
  on(toPage.packIntegrityFail, (p) => {
    const id = payloadId(p) || state.lastDrag.trackId;
    state.integrityFailAt = Date.now();
    const track = state.byId.get(id);
    notices.show(
      `“${titleOf(id)}” is missing its samples, so it cannot be dragged. Download it again to repair it.`,
      "error",
      track && track.downloadUrl ? { label: "Download again", run: () => redownload(track) } : null
    );
  });

  on(toPage.dragPreparing, (p) =>
    notices.show(`Preparing audio of “${titleOf(payloadId(p) || state.lastDrag.trackId)}” at the host tempo… keep holding.`, "info")
  );
  on(toPage.dragAudioFailed, (p) => {
    state.integrityFailAt = Date.now();
    const id = (p && p.trackId) || state.lastDrag.trackId;
    notices.show(
      p && p.reason === "tempo"
        ? `“${titleOf(id)}” cannot be dragged as audio while the host tempo is outside ${tempoRangeText} BPM.`
        : `The audio of “${titleOf(id)}” could not be prepared (no preview render reached). Try again, or drag the clip with Shift held.`,
      "error"
    );
  });
  on(toPage.dragNotTaken, () =>
    notices.show(
      `The host did not take the drop of “${titleOf(state.lastDrag.trackId)}”. Drop it on a track or the empty area below the tracks.`,
      "error"
    )
  );

  on(toPage.dragFailed, () => {
    refreshCache().then(renderRows);
    if (Date.now() - state.integrityFailAt < 3000) return; // already explained
    const id = state.lastDrag.trackId;
    notices.show(`“${titleOf(id)}” is not in your library any more, so there is nothing to drag. Download it again.`, "error");
  });
}

export function wireNativeEvents() {
  const on = bridge.on;
  wirePlayback(on);
  wireTempo(on);
  wireLibrary(on);
  wireDrags(on);
  on(toPage.nativeTextChanged, (p) => setSearch(payloadText(p)));
  on(toPage.nativeTextSubmit, (p) => {
    setSearch(payloadText(p));
    focusList();
  });
}
