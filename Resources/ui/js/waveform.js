// Waveforms: the playing preview's in the player, one bar per peak with the
// played part in the accent colour, and a small one in each row.

export function drawWaveform(canvas, peaks, progress, restColour = "--wave") {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext("2d");
  g.clearRect(0, 0, width, height);

  const style = getComputedStyle(document.documentElement);
  const played = style.getPropertyValue("--accent").trim() || "#c4b5fd";
  const rest = style.getPropertyValue(restColour).trim() || "#4b4b57";

  if (!peaks.length) {
    g.fillStyle = rest;
    g.fillRect(0, Math.floor(height / 2), width, Math.max(1, Math.round(ratio)));
    return;
  }

  const largest = peaks.reduce((m, p) => Math.max(m, Math.abs(p)), 0) || 1;
  const step = width / peaks.length;
  const barWidth = Math.max(1, step * 0.7);
  const playedUpTo = Math.max(0, Math.min(1, progress)) * width;
  for (let i = 0; i < peaks.length; ++i) {
    const x = i * step;
    const h = Math.max(ratio, (Math.abs(peaks[i]) / largest) * height);
    g.fillStyle = x < playedUpTo ? played : rest;
    g.fillRect(x, (height - h) / 2, barWidth, h);
  }
}

export function drawRowWaveform(canvas, peaks) {
  drawWaveform(canvas, peaks, 0, "--row-wave");
}

// Whatever arrived into a list of finite numbers.
export function cleanPeaks(value) {
  if (!Array.isArray(value)) return [];
  return value.slice(0, 4096).map((p) => (Number.isFinite(Number(p)) ? Number(p) : 0));
}
