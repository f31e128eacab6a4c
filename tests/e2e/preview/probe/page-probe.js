// Added to the real page by the preview test: reports through "uiLog" what its
// player, rows and tempo show whenever that changes, and clicks what the test names.
// The test writes {"seq", "click": selector} to e2e-commands.json beside it.

const backend = window.__JUCE__.backend;
const log = (msg) => backend.emitEvent("uiLog", { msg: `E2E ${msg}` });

let last = "";
function report() {
  const rows = [...document.querySelectorAll(".row.playing, .row.loading, .row.failed")].map(
    (r) => `${r.dataset.trackId}:${["playing", "loading", "failed"].find((c) => r.classList.contains(c))}`
  );
  const output = document.querySelector("#player-output");
  const listed = [...document.querySelectorAll(".row[data-track-id]:not([hidden])")].map((r) => r.dataset.trackId);
  const line =
    `shows listed [${listed.join(",")}] rows [${rows.join(",")}] player "${document.querySelector("#player-title").textContent}"` +
    ` toggle ${document.querySelector("#player-toggle").getAttribute("aria-label")}` +
    ` output "${output && !output.hidden ? output.textContent : ""}"` +
    ` tempo "${document.querySelector("#tempo-value").textContent}${document.querySelector("#tempo.mismatch") ? " mismatch" : ""}"`;
  if (line !== last) log((last = line));
}
setInterval(report, 50);

let lastSeq = 0;
async function poll() {
  try {
    const response = await fetch(`e2e-commands.json?t=${Date.now()}`);
    if (response.ok) {
      const command = await response.json();
      if (command.seq > lastSeq) {
        lastSeq = command.seq;
        document.querySelector(command.click)?.click();
        log(`clicked ${command.seq} ${command.click}`);
      }
    }
  } catch {
    // Half-written: read again.
  }
  setTimeout(poll, 20);
}
poll();
