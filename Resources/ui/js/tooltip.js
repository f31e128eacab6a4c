// Tooltips drawn by the page in the theme's colours, for the elements with a
// `data-tip`, and for those marked `data-tip-when-cut` whose text is cut
// short (their whole text): the web engine's own (from `title`) show as black
// boxes in some hosts. They come after the pointer rests, like a desktop's, follow
// each other at once while the pointer moves on, and go with any press, key
// or scroll.

const restMs = 600;
const chainMs = 400; // moving on to the next element within this keeps them coming at once
const gapPx = 6;

export function installTooltips() {
  const tip = document.createElement("div");
  tip.id = "tooltip";
  tip.className = "tooltip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.appendChild(tip);

  let owner = null;
  let timer = 0;
  let hiddenAt = 0;

  const place = (target) => {
    const r = target.getBoundingClientRect();
    tip.style.left = "0px";
    tip.style.top = "0px";
    tip.hidden = false;
    const t = tip.getBoundingClientRect();
    const left = Math.max(gapPx, Math.min(innerWidth - t.width - gapPx, r.left + r.width / 2 - t.width / 2));
    const below = r.bottom + gapPx;
    const top = below + t.height <= innerHeight - gapPx ? below : Math.max(gapPx, r.top - gapPx - t.height);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
  };

  const textOf = (e) => {
    if (e.dataset.tip) return e.dataset.tip;
    return e.scrollWidth > e.clientWidth ? e.textContent : "";
  };

  const show = () => {
    const text = owner && owner.isConnected ? textOf(owner) : "";
    if (!text) return;
    tip.textContent = text;
    place(owner);
  };

  const hide = () => {
    clearTimeout(timer);
    if (!tip.hidden) hiddenAt = performance.now();
    tip.hidden = true;
    owner = null;
  };

  document.addEventListener("pointerover", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-tip], [data-tip-when-cut]") : null;
    if (target === owner) return;
    const chained = !tip.hidden || performance.now() - hiddenAt < chainMs;
    hide();
    if (!target) return;
    owner = target;
    if (chained) show();
    else timer = setTimeout(show, restMs);
  });
  // Out of the window altogether.
  document.addEventListener("pointerout", (event) => event.relatedTarget || hide());
  for (const type of ["pointerdown", "keydown", "wheel"]) document.addEventListener(type, hide, true);
  document.addEventListener("scroll", hide, true);
  window.addEventListener("blur", hide);
}
