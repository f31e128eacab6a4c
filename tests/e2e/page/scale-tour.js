// Added to the real page by the end-to-end test of sizes and themes: goes
// through every size the settings offer in every theme they offer, through
// the settings' own controls, and reports what the page shows once it has
// settled at each. It moves on each time the host moves the volume: the
// test's way of saying it has looked.

const $ = (id) => document.getElementById(id);
const log = (msg) => window.__JUCE__.backend.emitEvent("uiLog", { msg: `E2E ${msg}` });
const values = (id) => [...$(id).options].map((option) => option.value);

const steps = values("setting-theme").flatMap((theme) => values("setting-scale").map((scale) => ({ theme, scale })));
log(`tour of ${steps.length} steps`);

function choose(id, value) {
  $(id).value = value;
  $(id).dispatchEvent(new Event("change"));
}

const box = (element) => {
  const r = element.getBoundingClientRect();
  return `${Math.round(r.top)} ${Math.round(r.bottom)}`;
};

// What the user sees at this step: the view's size, the player's and the
// list's place in it, how many rows are whole above the player, what
// overflows, the page's own colours.
function describe(index) {
  const { theme, scale } = steps[index];
  const view = `${window.innerWidth}x${window.innerHeight}`;
  const player = document.querySelector(".player");
  const playerTop = player.getBoundingClientRect().top;
  const rows = [...document.querySelectorAll(".row:not([hidden])")].filter((row) => {
    const r = row.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= playerTop && r.height > 0;
  }).length;
  const page = document.documentElement;
  const colour = getComputedStyle(document.body).backgroundColor.replace(/\s+/g, "");
  log(
    `tour step ${index} scale ${scale} theme ${theme} view ${view} player ${box(player)} list ${box($("list"))} ` +
      `rows ${rows} content ${page.scrollWidth}x${page.scrollHeight} background ${colour}`
  );
}

let next = 0;
let heardVolume = null; // once the welcome is out of the way
let settling = null; // {index, size, since, chosen}
setInterval(() => {
  if (heardVolume === null) {
    if ($("onboarding")?.hidden === false) return;
    heardVolume = $("volume").value;
    log(`tour ready at volume ${heardVolume}`);
    return;
  }
  if (settling) {
    const size = `${window.innerWidth}x${window.innerHeight}`;
    const now = performance.now();
    if (size !== settling.size) Object.assign(settling, { size, since: now });
    else if (now - settling.since >= 400 && now - settling.chosen >= 300) {
      describe(settling.index);
      settling = null;
    }
    return;
  }
  if ($("volume").value === heardVolume || next >= steps.length) return;
  heardVolume = $("volume").value;
  const { theme, scale } = steps[next];
  choose("setting-theme", theme);
  choose("setting-scale", scale);
  const now = performance.now();
  settling = { index: next, size: "", since: now, chosen: now };
  next += 1;
}, 50);
