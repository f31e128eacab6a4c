// Added to the real page by the end-to-end test: reports through "uiLog" what
// the page sends and receives, what its list shows and where its buttons are,
// so that the test can click them and check the outcome from the log.

const backend = window.__JUCE__.backend;
const emit = backend.emitEvent.bind(backend);
const log = (msg) => emit("uiLog", { msg: `E2E ${msg}` });

const quiet = new Set(["uiLog", "setWorkingSet", "__juce__invoke"]);
backend.emitEvent = (name, payload) => {
  emit(name, payload);
  if (!quiet.has(name)) log(`sent ${name} ${JSON.stringify(payload === undefined ? null : payload)}`);
};

for (const name of ["playbackStarted", "trackPlayLatency", "trackCached", "trackCacheFailed", "audioLoadFailed", "dragFailed", "packIntegrityFail", "dragEnded"])
  backend.addEventListener(name, (payload) => log(`event ${name} ${JSON.stringify(payload === undefined ? null : payload)}`));

const reported = new Map();
function report(key, line) {
  if (reported.get(key) === line) return;
  reported.set(key, line);
  log(line);
}

// Where the keyboard goes: the focused element, and whether the page has the
// keyboard at all (its window has the focus), so the test types only once a
// click has moved it.
function reportFocus() {
  const element = document.activeElement;
  const name = element && element !== document.body ? element.id || element.tagName.toLowerCase() : "none";
  report("focus", `focus ${name} ${document.hasFocus() ? "with" : "without"} keyboard`);
}
for (const type of ["focusin", "focusout"]) document.addEventListener(type, () => setTimeout(reportFocus));
for (const type of ["focus", "blur"]) window.addEventListener(type, () => setTimeout(reportFocus));

// What the search field holds, as soon as it changes, and how long after the
// press that went before; the same for a preview starting.
let pressedAt = 0;
window.addEventListener("mousedown", () => (pressedAt = performance.now()), true);
backend.addEventListener("playbackStarted", () =>
  log(`playbackStarted ${(performance.now() - pressedAt).toFixed(1)} ms after the press`)
);
document.querySelector("#search").addEventListener("input", (event) =>
  log(`search holds [${event.target.value}] ${(performance.now() - pressedAt).toFixed(1)} ms after the press`)
);

setInterval(() => {
  reportFocus();
  report("count", `count ${document.querySelector("#count").textContent}`);
  for (const name of ["list-build", "filter"]) {
    const last = performance.getEntriesByName(name).at(-1);
    if (last) report(name, `measure ${name} ${last.duration.toFixed(1)} ms`);
  }
  const search = document.querySelector("#search").getBoundingClientRect();
  report("search", `at search field ${Math.round(search.left + search.width / 2)} ${Math.round(search.top + search.height / 2)}`);
  const onboarding = document.querySelector("#onboarding");
  if (!onboarding.hidden) {
    const r = document.querySelector("#onboarding-done").getBoundingClientRect();
    report("onboarding", `at onboarding done ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
  }
  const banner = document.querySelector("#banner");
  report("banner", `banner ${banner.hidden ? "hidden" : `shown ${document.querySelector("#banner-text").textContent}`}`);
  const volume = document.querySelector("#volume");
  report("volume", `volume ${volume.value}`);
  const v = volume.getBoundingClientRect();
  report("volume low", `at volume low ${Math.round(v.left + 3)} ${Math.round(v.top + v.height / 2)}`);
  report("volume high", `at volume high ${Math.round(v.right - 3)} ${Math.round(v.top + v.height / 2)}`);
  const listBottom = document.querySelector("#list").getBoundingClientRect().bottom;
  for (const row of document.querySelectorAll(".row:not([hidden])")) {
    const id = row.dataset.trackId;
    const text = (selector) => row.querySelector(selector)?.textContent ?? "";
    report(`${id} row`, `row ${id} ${text(".title")}|${text(".key")}|${text(".bpm")}`);
    for (const [what, selector] of [["play", ".play"], ["download", '[data-action="download"]'], ["grip", ".grip"]]) {
      const element = row.querySelector(selector);
      if (!element) continue;
      const r = element.getBoundingClientRect();
      if (r.bottom > listBottom || r.top < 0) continue;
      report(`${id} ${what}`, `at ${id} ${what} ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
    }
  }
}, 100);

