// One track's row: made once with its cells named, then drawn again for
// whichever track it shows as the list scrolls (rows are reused).

import { categoryName } from "./model.js";
import { isFavourite, peaksOf, state } from "./store.js";
import { drawRowWaveform } from "./waveform.js";

const svgNs = "http://www.w3.org/2000/svg";

export function svgUse(name) {
  const svg = document.createElementNS(svgNs, "svg");
  const use = document.createElementNS(svgNs, "use");
  use.setAttribute("href", `#${name}`);
  svg.appendChild(use);
  return svg;
}

function element(tag, className, parent) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (parent) parent.appendChild(e);
  return e;
}

const metaCells = ["key", "bpm", "category", "genre", "badge", "stems"];

// The row's element; its cells are in `row.cells` by name.
export function createRow() {
  const row = element("div", "row");
  row.setAttribute("role", "option");

  const play = element("button", "play", row);
  play.dataset.action = "play";
  play.tabIndex = -1;
  play.appendChild(svgUse("i-play"));

  const info = element("div", "info", row);
  const title = element("div", "title", info);
  title.dataset.tipWhenCut = "";
  const meta = element("div", "meta", info);
  const cells = { play, playIcon: play.firstChild.firstChild, title };
  for (const name of metaCells) cells[name] = element("span", name, meta);

  cells.wave = element("canvas", "wave", row);
  cells.wave.setAttribute("aria-hidden", "true");
  cells.wave.hidden = true;

  cells.star = element("button", "star", row);
  cells.star.dataset.action = "favourite";
  cells.star.tabIndex = -1;
  cells.star.appendChild(svgUse("i-star"));

  cells.state = element("div", "state", row);
  const progress = element("div", "progress", row);
  cells.progress = element("div", "", progress);

  row.cells = cells;
  return row;
}

function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

function stateCellFor(track) {
  if (state.downloads.has(track.id)) return "busy";
  if (state.cached.has(track.id)) return "cached";
  if (track.downloadUrl) return "download";
  return "none";
}

// A cached pack's own samples, as the native side lists them from its Samples folder.
function stemsOf(trackId) {
  const kept = state.kept.get(trackId);
  return kept && Array.isArray(kept.stems) ? kept.stems.filter((s) => typeof s === "string" && s) : [];
}

function renderStems(cell, names) {
  const listed = JSON.stringify(names);
  if (cell.dataset.listed === listed) return;
  cell.dataset.listed = listed;
  cell.replaceChildren(
    ...names.map((name) => {
      const stem = element("span", "stem");
      stem.dataset.action = "drag-stem";
      stem.dataset.stem = name;
      stem.dataset.tip = `Drag ${name} into your DAW`;
      stem.textContent = name.split("/").pop().replace(/\.[^.]+$/, "");
      return stem;
    })
  );
}

function renderStateCell(cell, kind) {
  if (cell.dataset.kind === kind) return;
  cell.dataset.kind = kind;
  cell.replaceChildren();
  if (kind === "busy") {
    const spinner = element("span", "spinner", cell);
    spinner.setAttribute("role", "status");
    spinner.setAttribute("aria-label", "Downloading");
  } else if (kind === "cached") {
    const grip = element("span", "grip", cell);
    grip.dataset.action = "drag";
    grip.dataset.tip = "Drag into your DAW";
    grip.appendChild(svgUse("i-grip"));
  } else if (kind === "download") {
    const button = element("button", "", cell);
    button.dataset.action = "download";
    button.tabIndex = -1;
    button.dataset.tip = "Download to your library";
    button.setAttribute("aria-label", "Download to your library");
    button.appendChild(svgUse("i-download"));
  }
}

// Drawn again only when its peaks, the window's size (its size is in rem) or
// the theme change: rows are redrawn on every change of state, without
// measuring anything.
function renderWave(canvas, peaks) {
  canvas.hidden = !peaks;
  if (!peaks) {
    canvas.peaks = null;
    return;
  }
  const size = `${innerWidth}x${innerHeight} ${document.documentElement.dataset.theme}`;
  if (canvas.peaks === peaks && canvas.drawnAt === size) return;
  canvas.peaks = peaks;
  canvas.drawnAt = size;
  drawRowWaveform(canvas, peaks);
}

export function progressWidth(progress) {
  return `${Math.max(0, Math.min(1, progress)) * 100}%`;
}

export function renderRow(row, track, index) {
  const { cells } = row;
  const playback = state.playback;
  const isCurrent = playback.trackId === track.id;
  const selected = state.selectedId === track.id;
  row.id = `row-${index}`;
  row.dataset.trackId = track.id;
  row.classList.toggle("selected", selected);
  row.classList.toggle("playing", isCurrent && playback.status === "playing");
  row.classList.toggle("loading", isCurrent && playback.status === "loading");
  row.classList.toggle("failed", isCurrent && playback.status === "failed");
  row.classList.toggle("cached", state.cached.has(track.id));
  row.setAttribute("aria-selected", String(selected));

  const active = isCurrent && (playback.status === "playing" || playback.status === "loading");
  cells.play.disabled = track.renderBpms.length === 0;
  cells.play.setAttribute("aria-label", active ? `Stop ${track.title}` : `Play ${track.title}`);
  cells.playIcon.setAttribute("href", active ? "#i-stop" : "#i-play");

  setText(cells.title, track.title);
  setText(cells.key, track.key);
  setText(cells.bpm, track.bpm ? `${Math.round(track.bpm)} BPM` : "");
  setText(cells.category, categoryName(track.category));
  setText(cells.genre, track.genre);
  setText(cells.badge, track.pack ? "pack" : track.inCatalogue ? "" : "in library");
  renderStems(cells.stems, state.cached.has(track.id) ? stemsOf(track.id) : []);
  renderWave(cells.wave, peaksOf(track));

  const fav = isFavourite(track.id);
  cells.star.setAttribute("aria-pressed", String(fav));
  cells.star.setAttribute("aria-label", fav ? `Remove ${track.title} from favourites` : `Add ${track.title} to favourites`);

  renderStateCell(cells.state, stateCellFor(track));
  cells.progress.style.width = isCurrent && playback.status === "playing" ? progressWidth(playback.progress) : "0";
}
