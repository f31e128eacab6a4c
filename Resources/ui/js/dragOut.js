// Dragging a cached track (or one of a pack's samples) out into the host.
// The native drag starts from the button press that is still held, so the
// request goes out as soon as the pointer moves with the button down.

import { list } from "./listView.js";
import { bridge, state } from "./store.js";
import { fromPage, toPage } from "./vocabulary.js";

const dragDistancePx = 4;

// What this drag offers: the saved choice ("" lets the native side pick what
// the host reads), the other one with Shift held.
function dragContent(flip) {
  const chosen = state.saved.dragAs;
  if (!flip) return chosen;
  // Every host but the clip format's own DAW takes audio (and that DAW has no Linux build).
  const hostDefault = "audio";
  return (chosen || hostDefault) === "audio" ? "clip" : "audio";
}

function startDrag(track, flip = false) {
  state.lastDrag = { trackId: track.id, at: Date.now() };
  // A pack's archive is unpacked on download: only a loose clip is asked for
  // by name, a pack is found by its folder.
  const fileName = track.pack || track.fileName.toLowerCase().endsWith(".zip") ? "" : track.fileName;
  bridge.emit(fromPage.startDragCached, {
    trackId: track.id,
    fileName,
    content: dragContent(flip),
    title: track.title,
    key: track.key,
    urlTemplate: track.renderUrlTemplate,
    availableBpms: track.renderBpms,
  });
}

// One of a pack's own samples, as it lies in its Samples folder.
function startStemDrag(track, stem) {
  state.lastDrag = { trackId: track.id, at: Date.now() };
  bridge.emit(fromPage.startDragCached, { trackId: track.id, fileName: "", content: "stem", stem });
}

export function wireDragOut() {
  const element = document.getElementById("list");
  let candidate = null;
  element.addEventListener("pointerdown", (event) => {
    candidate = null;
    const handle = event.button === 0 && event.target.closest('[data-action="drag"], [data-action="drag-stem"]');
    if (!handle) return;
    const index = list.indexOfElement(event.target);
    if (index >= 0)
      candidate = { x: event.clientX, y: event.clientY, track: state.shown[index], flip: event.shiftKey, stem: handle.dataset.stem || "" };
  });
  element.addEventListener("pointermove", (event) => {
    if (!candidate) return;
    if ((event.buttons & 1) === 0) {
      candidate = null;
      return;
    }
    if (Math.hypot(event.clientX - candidate.x, event.clientY - candidate.y) < dragDistancePx) return;
    const { track, flip, stem } = candidate;
    candidate = null;
    if (stem) startStemDrag(track, stem);
    else startDrag(track, flip || event.shiftKey);
  });
  window.addEventListener("pointerup", () => (candidate = null));
  // The page sees no pointer-up during a native drag; the native side says when it ended.
  bridge.on(toPage.dragEnded, () => (candidate = null));
}
