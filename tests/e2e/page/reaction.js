// Added to the real page by the figure test of clicks: where each row's title
// is, and how soon a click on a row shows. Times are on the machine's clock
// (ms since the epoch), so that the test can put the input's own way to the
// page in front of them: the press as the page hears it, the click, the row
// in its selected look, and the first frame after that.

const log = (msg) => window.__JUCE__.backend.emitEvent("uiLog", { msg: `E2E ${msg}` });
const stamp = () => performance.timeOrigin + performance.now();
const rowOf = (id) => document.querySelector(`.row[data-track-id="${CSS.escape(id)}"]`);

let pressedAt = 0;
window.addEventListener("mousedown", () => (pressedAt = stamp()), true);

document.querySelector("#list").addEventListener(
  "click",
  (event) => {
    const id = event.target.closest(".row")?.dataset.trackId;
    if (!id) return;
    const press = pressedAt;
    const clicked = stamp();
    if (rowOf(id).classList.contains("selected")) return; // nothing to show
    const before = getComputedStyle(rowOf(id)).backgroundColor;
    const watch = () => {
      const row = rowOf(id);
      if (!row || !row.classList.contains("selected") || getComputedStyle(row).backgroundColor === before) {
        requestAnimationFrame(watch);
        return;
      }
      const selected = stamp();
      requestAnimationFrame(() =>
        log(
          `reaction ${id} pressed ${press.toFixed(1)} clicked ${clicked.toFixed(1)} ` +
            `selected ${selected.toFixed(1)} painted ${stamp().toFixed(1)}`
        )
      );
    };
    requestAnimationFrame(watch);
  },
  true
);

const reported = new Map();
setInterval(() => {
  for (const row of document.querySelectorAll(".row:not([hidden])")) {
    const title = row.querySelector(".title");
    if (!title) continue;
    const r = title.getBoundingClientRect();
    const line = `at ${row.dataset.trackId} title ${Math.round(r.left + 8)} ${Math.round(r.top + r.height / 2)}`;
    if (reported.get(row.dataset.trackId) !== line) log(line);
    reported.set(row.dataset.trackId, line);
  }
}, 100);
