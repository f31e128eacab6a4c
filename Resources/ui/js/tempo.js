// The host's tempo at the top of the window, and in the Standalone (which
// has no host to take a tempo from) the control that sets it.

import { bridge, onChange, setHostTempo, state, topics } from "./store.js";
import { fromPage, previewTempo, tempoRangeText } from "./vocabulary.js";

const $ = (id) => document.getElementById(id);

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

export function showTempo() {
  setText($("tempo-value"), String(state.hostBpm));
  const control = $("tempo-control");
  if (!control.hidden && document.activeElement !== control) control.value = String(state.hostBpm);
  setText($("near-tempo-bpm"), String(state.hostBpm));
  const tempo = $("tempo");
  tempo.classList.toggle("mismatch", state.tempoOutOfRange);
  tempo.dataset.tip = !control.hidden
    ? `Tempo of the standalone player (${tempoRangeText}): previews play at the nearest render`
    : state.tempoOutOfRange
      ? `The host tempo is outside ${tempoRangeText} BPM: previews cannot follow it`
      : "Host tempo: previews play at the nearest render";
}

onChange(topics.tempo, showTempo);

export function offerTempoControl(bpm) {
  const control = $("tempo-control");
  control.setAttribute("aria-label", `Tempo, ${previewTempo.min} to ${previewTempo.max} BPM`);
  control.hidden = false;
  $("tempo-value").hidden = true;
  setHostTempo(bpm);
  control.addEventListener("change", () => {
    const asked = Math.round(Number(control.value));
    const bpm = Number.isFinite(asked) ? Math.max(previewTempo.min, Math.min(previewTempo.max, asked)) : state.hostBpm;
    control.value = String(bpm);
    bridge.emit(fromPage.setStandaloneTempo, { bpm });
    setHostTempo(bpm);
  });
  control.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    control.value = String(Math.round(Number(control.value) || state.hostBpm) + (event.key === "ArrowUp" ? 1 : -1));
    control.dispatchEvent(new Event("change"));
  });
}
