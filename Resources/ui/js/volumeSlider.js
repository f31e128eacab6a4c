// The preview volume slider relays the plug-in's "volume" parameter. It
// starts from the parameter's value in the initial state, follows every
// change the native side reports (the host, its automation, a restored
// project), and a drag is one change gesture for the host, from press to
// release, however many values it passes. A change without the pointer
// (keyboard, assistive tools) is a gesture of its own on the native side.

import { fromPage, toPage } from "./vocabulary.js";

const isVolume = (v) => typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 1;

export function wireVolumeSlider(slider, bridge, initialVolume) {
  if (isVolume(initialVolume)) slider.value = String(initialVolume);

  let dragging = false;
  let pending = null; // the value not yet sent
  let frame = 0;

  // At most one value per frame reaches the native side.
  const sendPending = () => {
    cancelAnimationFrame(frame);
    frame = 0;
    if (pending === null) return;
    const volume = pending;
    pending = null;
    bridge.emit(fromPage.setVolume, { volume });
  };

  const release = () => {
    if (!dragging) return;
    sendPending(); // the last value belongs to the gesture
    dragging = false;
    bridge.emit(fromPage.endVolumeGesture, {});
  };

  slider.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || dragging) return;
    dragging = true;
    bridge.emit(fromPage.beginVolumeGesture, {});
  });
  // The release may happen anywhere; capturing the pointer ourselves would
  // stop the web engine's own drag of the thumb. A loss of window focus is no
  // release: in some hosts a click itself moves the focus.
  window.addEventListener("pointerup", release, true);
  window.addEventListener("pointercancel", release, true);

  slider.addEventListener("input", () => {
    pending = Number(slider.value);
    if (!frame) frame = requestAnimationFrame(sendPending);
  });

  // While the user holds the slider, it is theirs: the echo of their own
  // values would make it jump back.
  bridge.on(toPage.volumeChanged, (payload) => {
    const volume = payload ? payload.volume : undefined;
    if (!dragging && pending === null && isVolume(volume)) slider.value = String(volume);
  });
}
