// Builds the catalogue from a content folder:
//   <content>/tracks/<trackId>/meta.json
//   <content>/tracks/<trackId>/renders/<bpm>.ogg
//   <content>/tracks/<trackId>/download/<fileName>
// A track whose meta is unreadable or incomplete, or whose files are missing,
// is left out with a reason; one bad track never takes the others down.

import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const trackIdPattern = /^[A-Za-z0-9_-]{1,128}$/;
const maxMetaBytes = 64 * 1024;

export function isTrackId(text) {
  return typeof text === "string" && trackIdPattern.test(text);
}

// A single file name: no separators, no drive prefix, not "." or "..".
export function isPlainFileName(text) {
  return (
    typeof text === "string" &&
    text.length > 0 &&
    text.length <= 255 &&
    text !== "." &&
    text !== ".." &&
    !/[\/\\\0]/.test(text) &&
    !/^[A-Za-z]:/.test(text)
  );
}

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

function readMeta(file) {
  const stat = fs.statSync(file);
  if (!stat.isFile()) throw new Error("meta.json is not a file");
  if (stat.size > maxMetaBytes) throw new Error(`meta.json is larger than ${maxMetaBytes} bytes`);
  const meta = JSON.parse(fs.readFileSync(file, "utf8"));
  if (meta === null || typeof meta !== "object" || Array.isArray(meta)) throw new Error("meta.json is not an object");
  return meta;
}

// The download's size and SHA-256, which the plug-in checks the body against.
function downloadChecks(file) {
  const bytes = fs.readFileSync(file);
  return { size: bytes.length, sha256: crypto.createHash("sha256").update(bytes).digest("hex") };
}

const text = (value) => (typeof value === "string" ? value : "");

// A track's waveform: one number in 0..1 per bucket of its loop, in
// hundredths; anything else is left out (the track is not).
export const peakCount = 128;
function peaksOf(value) {
  if (!Array.isArray(value) || value.length !== peakCount) return undefined;
  if (!value.every((peak) => typeof peak === "number" && peak >= 0 && peak <= 1)) return undefined;
  return value.map((peak) => Math.round(peak * 100) / 100);
}

// When the track joined the catalogue: an ISO 8601 date, or date and time.
const isoDate = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?(Z|[+-]\d{2}:\d{2}))?$/;
function addedOf(value) {
  return typeof value === "string" && isoDate.test(value) && !Number.isNaN(Date.parse(value)) ? value : undefined;
}

const optional = (key, value) => (value === undefined ? {} : { [key]: value });

// One catalogue entry from a track folder, or an Error saying why not.
function trackFromFolder(folder, folderName, baseUrl) {
  const meta = readMeta(path.join(folder, "meta.json"));

  if (meta.id !== folderName) throw new Error(`id ${JSON.stringify(meta.id)} differs from its folder name`);
  if (typeof meta.title !== "string" || meta.title.trim() === "") throw new Error("no title");

  const bpm = Number(meta.bpm);
  if (!Number.isFinite(bpm) || bpm <= 0) throw new Error("no tempo");

  if (!Array.isArray(meta.renderBpms)) throw new Error("no renderBpms");
  const renderBpms = [
    ...new Set(meta.renderBpms.map(Number).filter((b) => Number.isInteger(b) && b > 0 && b < 1000)),
  ]
    .filter((b) => isFile(path.join(folder, "renders", `${b}.ogg`)))
    .sort((a, b) => a - b);
  if (renderBpms.length === 0) throw new Error("no render file for any of its renderBpms");

  if (!isPlainFileName(meta.fileName)) throw new Error("no plain fileName");
  if (!isFile(path.join(folder, "download", meta.fileName))) throw new Error(`download/${meta.fileName} is missing`);

  const beats = Number.isInteger(meta.beats) && meta.beats > 0 ? meta.beats : 32;
  const pack = typeof meta.pack === "boolean" ? meta.pack : meta.fileName.toLowerCase().endsWith(".zip");
  const id = encodeURIComponent(meta.id);

  return {
    id: meta.id,
    title: meta.title,
    key: text(meta.key),
    bpm,
    category: text(meta.category),
    genre: text(meta.genre),
    beats,
    renderBpms,
    renderUrlTemplate: `${baseUrl}/renders/${id}/{bpm}.ogg`,
    downloadUrl: `${baseUrl}/downloads/${id}/${encodeURIComponent(meta.fileName)}`,
    fileName: meta.fileName,
    pack,
    ...downloadChecks(path.join(folder, "download", meta.fileName)),
    ...optional("added", addedOf(meta.added)),
    ...optional("peaks", peaksOf(meta.peaks)),
  };
}

// { tracks, skipped: [{ folder, reason }] }; tracks sorted by id.
export function buildCatalogue(contentDir, baseUrl) {
  const tracksDir = path.join(contentDir, "tracks");
  const tracks = [];
  const skipped = [];

  let names = [];
  try {
    names = fs.readdirSync(tracksDir, { withFileTypes: true });
  } catch (error) {
    skipped.push({ folder: tracksDir, reason: `cannot list: ${error.message}` });
  }

  for (const entry of names) {
    if (!entry.isDirectory()) continue;
    if (!isTrackId(entry.name)) {
      skipped.push({ folder: entry.name, reason: "folder name is not a track id" });
      continue;
    }
    try {
      tracks.push(trackFromFolder(path.join(tracksDir, entry.name), entry.name, baseUrl));
    } catch (error) {
      skipped.push({ folder: entry.name, reason: error.message });
    }
  }

  tracks.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return { tracks, skipped };
}
