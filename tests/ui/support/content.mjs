// Small content folders for the demo service, and catalogue bodies of any size.

import fs from "node:fs";
import path from "node:path";

const keys = ["Am", "Cm", "F#m", "Dm", "Em", "Gm"];
const categories = ["drums", "bass", "keys", "pads", "fx"];
const genres = ["house", "techno", "ambient"];

// The i-th track of a made-up catalogue: varied keys, tempos and categories.
export function trackMeta(i) {
  const bpm = [90, 100, 120, 124, 128, 140, 170][i % 7];
  return {
    id: `track-${String(i).padStart(5, "0")}`,
    title: `Loop ${i} ${categories[i % categories.length]}`,
    key: keys[i % keys.length],
    bpm,
    category: categories[i % categories.length],
    genre: genres[i % genres.length],
    beats: 32,
    renderBpms: [bpm - 10, bpm, bpm + 10],
    fileName: i % 3 === 0 ? `Loop_${i}.zip` : `Loop_${i}_${keys[i % keys.length]}.alc`,
    pack: i % 3 === 0,
  };
}

// Catalogue entries as the service serves them, without a service.
export function catalogueBody(count, baseUrl, edit = (t) => t) {
  const tracks = [];
  for (let i = 0; i < count; ++i) {
    const meta = trackMeta(i);
    tracks.push(
      edit({
        ...meta,
        renderUrlTemplate: `${baseUrl}/renders/${meta.id}/{bpm}.ogg`,
        downloadUrl: `${baseUrl}/downloads/${meta.id}/${meta.fileName}`,
      }, i)
    );
  }
  return { version: 1, tracks };
}

// A content folder in the generator's layout; renders and downloads hold
// placeholder bytes (the service does not read them).
export function writeContent(dir, metas) {
  for (const meta of metas) {
    const folder = path.join(dir, "tracks", meta.id);
    fs.mkdirSync(path.join(folder, "renders"), { recursive: true });
    fs.mkdirSync(path.join(folder, "download"), { recursive: true });
    fs.writeFileSync(path.join(folder, "meta.json"), JSON.stringify(meta));
    for (const bpm of meta.renderBpms || []) fs.writeFileSync(path.join(folder, "renders", `${bpm}.ogg`), `OggS ${meta.id} ${bpm}`);
    if (meta.fileName) fs.writeFileSync(path.join(folder, "download", meta.fileName), `clip ${meta.id}`);
  }
  return dir;
}
