// Downloads into the track cache: one request per track at a time, the row's
// spinner while it runs, and an end however the native side answers (or
// does not).

import { refreshCache } from "./library.js";
import { entryToKeep } from "./model.js";
import { notices } from "./notices.js";
import { bridge, changed, remember, saveSoon, state, topics } from "./store.js";
import { fromPage } from "./vocabulary.js";

const downloadGiveUpMs = 10 * 60 * 1000;

export function download(track) {
  if (!track || !track.downloadUrl || state.downloads.has(track.id)) return;
  if (state.cached.has(track.id)) {
    notices.show(`“${track.title}” is already in your library: drag it by its handle into your DAW.`);
    return;
  }
  remember(track);
  saveSoon();
  const request = { url: track.downloadUrl, fileName: track.fileName, trackId: track.id };
  if (track.size >= 0) request.size = track.size;
  if (track.sha256) request.sha256 = track.sha256;
  request.entry = entryToKeep(track);
  bridge.emit(fromPage.downloadTrackToCache, request);
  state.downloads.set(
    track.id,
    setTimeout(() => {
      // No answer at all (the editor was reopened meanwhile): the cache knows.
      state.downloads.delete(track.id);
      refreshCache().then(() => changed(topics.rows));
    }, downloadGiveUpMs)
  );
  changed(topics.rows);
}

export function finishDownload(trackId) {
  clearTimeout(state.downloads.get(trackId));
  state.downloads.delete(trackId);
}

// A cached track whose files are broken: fetched again over them.
export function redownload(track) {
  state.cached.delete(track.id);
  download(track);
}
