// What the native side should fetch ahead: the selected track's render for
// the host tempo, the rows in view and a few below, and the one in play.

import { list, selectedIndex } from "./listView.js";
import { isNetworkRender, renderUrl } from "./model.js";
import { bridge, onChange, state, topics } from "./store.js";
import { fromPage } from "./vocabulary.js";

const workingSetBelow = 6;
const maxWorkingSet = 16; // the native side keeps 16 decoded renders
const settleMs = 120; // scrolling and arrowing settle before the list is sent

let timer = 0;
let lastSent = "";

export function scheduleWorkingSet() {
  clearTimeout(timer);
  timer = setTimeout(sendWorkingSet, settleMs);
}

onChange(topics.workingSet, scheduleWorkingSet);

function sendWorkingSet() {
  const urls = [];
  const add = (track) => {
    if (!track || urls.length >= maxWorkingSet) return;
    const url = renderUrl(track, state.hostBpm);
    if (url && isNetworkRender(url) && !urls.includes(url)) urls.push(url);
  };
  const selected = selectedIndex();
  if (selected >= 0) add(state.shown[selected]);
  const { first, last } = list.range();
  if (state.shown.length > 0 && last >= first)
    for (let i = first; i <= Math.min(state.shown.length - 1, last + workingSetBelow); ++i) add(state.shown[i]);

  const playing = state.byId.get(state.playback.trackId);
  const playingUrl = playing && state.playback.status !== "idle" ? renderUrl(playing, state.hostBpm) : "";
  const currentUrl = isNetworkRender(playingUrl) ? playingUrl : "";
  const key = JSON.stringify([urls, currentUrl]);
  if (key === lastSent) return;
  lastSent = key;
  bridge.emit(fromPage.setWorkingSet, { urls, currentUrl });
}
