// Musical keys as the page compares them: names in any common spelling read
// into one written form (sharps, "m" for minor), and the keys that mix well
// with a key (its relative and its neighbours on the circle of fifths).

const sharpNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const letterPitch = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

// "Am", "a minor", "F#m", "Gb", "E♭ min", "C major", "c#", and the library's
// file-name form "Fsm". In a search a bare lower-case letter is not a key
// (it is how a word starts); in data (`asData`) it is. Returns
// { pitch: 0..11, minor } or null.
export function parseKey(text, asData = false) {
  if (typeof text !== "string") return null;
  const m = /^([A-Ga-g])(#|♯|b|♭|s(?=m$))?\s*(m|min|minor|maj|major)?$/i.exec(text.trim());
  if (!m) return null;
  const [, letter, accidental = "", mode = ""] = m;
  if (!asData && !accidental && !mode && letter === letter.toLowerCase()) return null;
  if (accidental === "B") return null; // only a lower-case "b" is a flat
  const shift = accidental === "" ? 0 : /^[b♭]$/.test(accidental) ? -1 : 1;
  const pitch = (letterPitch[letter.toUpperCase()] + shift + 12) % 12;
  const minor = /^(m|min|minor)$/i.test(mode);
  return { pitch, minor };
}

export const keyName = ({ pitch, minor }) => sharpNames[pitch] + (minor ? "m" : "");

// The key's one written form, or "" when the text names no key.
export function keyOf(text, asData = false) {
  const key = parseKey(text, asData);
  return key ? keyName(key) : "";
}

// Position on the circle of fifths, 0..11 from C major / A minor, the way
// DJs number it: a major key and its relative minor share a position.
export function circlePosition(name) {
  const key = parseKey(name);
  if (!key) return -1;
  const majorPitch = key.minor ? (key.pitch + 3) % 12 : key.pitch;
  return (majorPitch * 7) % 12;
}

// The key itself, its relative major or minor, and the keys a fifth above and
// below in the same mode.
export function compatibleKeys(name) {
  const key = parseKey(name);
  if (!key) return [];
  const relative = { pitch: (key.pitch + (key.minor ? 3 : 9)) % 12, minor: !key.minor };
  const up = { pitch: (key.pitch + 7) % 12, minor: key.minor };
  const down = { pitch: (key.pitch + 5) % 12, minor: key.minor };
  return [key, relative, up, down].map(keyName);
}

// Sort rank of a key: round the circle of fifths from C, each major before
// its relative minor; no key last.
export function keyRank(name) {
  const position = circlePosition(name);
  if (position < 0) return 1000;
  return position * 2 + (parseKey(name).minor ? 1 : 0);
}
