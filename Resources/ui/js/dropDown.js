// The open list of every drop-down, drawn by the page in the theme's colours
// and at the page's scale: WebKitGTK draws its own with the desktop's colours
// (a light list on a dark theme) whatever the page's styles say. The select
// itself stays the control: its value, its change events, its arrows that
// change the value without opening are the engine's.

const gapPx = 2;
// The keys with which engines open a focused drop-down's list (WebKitGTK:
// Space and Return).
const opensWith = (event) =>
  event.key === " " ||
  event.key === "Enter" ||
  event.key === "F4" ||
  (event.altKey && (event.key === "ArrowDown" || event.key === "ArrowUp"));

export function installDropDowns() {
  const list = document.createElement("div");
  list.id = "drop-list";
  list.className = "drop-list";
  list.setAttribute("role", "listbox");
  list.hidden = true;
  document.body.appendChild(list);

  let owner = null; // the select whose list is open
  let active = -1; // the item the keyboard is on

  const items = () => [...list.children];

  const highlight = (index) => {
    const all = items();
    if (all.length === 0) return;
    let i = Math.max(0, Math.min(all.length - 1, index));
    // Past disabled items, in the direction of travel.
    const step = index >= active ? 1 : -1;
    while (all[i] && all[i].getAttribute("aria-disabled") === "true") i += step;
    if (!all[i]) return;
    active = i;
    all.forEach((item, n) => item.classList.toggle("active", n === i));
    all[i].scrollIntoView({ block: "nearest" });
  };

  const place = (select) => {
    const r = select.getBoundingClientRect();
    list.style.fontSize = getComputedStyle(select).fontSize;
    list.style.minWidth = `${Math.round(r.width)}px`;
    list.style.maxHeight = "";
    list.style.left = "0px";
    list.style.top = "0px";
    list.hidden = false;
    const below = innerHeight - r.bottom - gapPx * 2;
    const above = r.top - gapPx * 2;
    const height = list.getBoundingClientRect().height;
    const down = height <= below || below >= above;
    const room = Math.max(0, down ? below : above);
    list.style.maxHeight = `${Math.floor(room)}px`;
    const shown = Math.min(height, room);
    const width = list.getBoundingClientRect().width;
    list.style.left = `${Math.round(Math.max(gapPx, Math.min(innerWidth - width - gapPx, r.left)))}px`;
    list.style.top = `${Math.round(down ? r.bottom + gapPx : r.top - gapPx - shown)}px`;
  };

  const open = (select) => {
    close();
    owner = select;
    list.replaceChildren(
      ...[...select.options].map((option, index) => {
        const item = document.createElement("div");
        item.className = "drop-item";
        item.setAttribute("role", "option");
        item.dataset.index = String(index);
        item.dataset.value = option.value;
        item.textContent = option.textContent;
        item.setAttribute("aria-selected", String(option.selected));
        if (option.disabled) item.setAttribute("aria-disabled", "true");
        return item;
      })
    );
    select.setAttribute("aria-expanded", "true");
    place(select);
    active = -1;
    highlight(Math.max(0, select.selectedIndex));
  };

  const close = () => {
    if (!owner) return;
    owner.removeAttribute("aria-expanded");
    owner = null;
    list.hidden = true;
    list.replaceChildren();
  };

  // By value: the select's options may have been filled again while its list was open.
  const choose = (item) => {
    const select = owner;
    const index = select && item ? [...select.options].findIndex((o) => o.value === item.dataset.value) : -1;
    close();
    if (index < 0 || select.options[index].disabled) return;
    select.focus({ preventScroll: true });
    if (select.selectedIndex === index) return;
    select.selectedIndex = index;
    select.dispatchEvent(new Event("input", { bubbles: true }));
    select.dispatchEvent(new Event("change", { bubbles: true }));
  };

  // The press that would open the engine's list opens this one.
  window.addEventListener(
    "mousedown",
    (event) => {
      if (list.contains(event.target)) {
        event.preventDefault(); // the select keeps the focus
        return;
      }
      const select = event.target instanceof Element ? event.target.closest("select") : null;
      if (!select || event.button !== 0) {
        close();
        return;
      }
      event.preventDefault();
      if (select.disabled) return;
      const wasOpen = owner === select;
      select.focus({ preventScroll: true });
      if (wasOpen) close();
      else open(select);
    },
    true
  );

  list.addEventListener("click", (event) => {
    const item = event.target.closest(".drop-item");
    if (item) choose(item);
  });
  list.addEventListener("mousemove", (event) => {
    const item = event.target.closest(".drop-item");
    if (item && Number(item.dataset.index) !== active) highlight(Number(item.dataset.index));
  });

  // Keys for the open list go nowhere else: not to the page's list keys, not to the host.
  window.addEventListener(
    "keydown",
    (event) => {
      const select = event.target instanceof HTMLSelectElement ? event.target : null;
      if (!owner) {
        if (select && opensWith(event)) {
          event.preventDefault();
          event.stopPropagation();
          open(select);
        }
        return;
      }
      const keys = {
        ArrowDown: () => highlight(active + 1),
        ArrowUp: () => highlight(active - 1),
        PageDown: () => highlight(active + 10),
        PageUp: () => highlight(active - 10),
        Home: () => highlight(0),
        End: () => highlight(items().length - 1),
        Enter: () => choose(items()[active]),
        " ": () => choose(items()[active]),
        Escape: close,
        Tab: close,
      };
      const act = keys[event.key];
      if (!act) return;
      if (event.key !== "Tab") event.preventDefault();
      event.stopPropagation();
      act();
    },
    true
  );

  for (const type of ["resize", "blur"]) window.addEventListener(type, close);
  document.addEventListener("scroll", (event) => event.target !== list && close(), true);
  document.addEventListener("focusout", (event) => event.target === owner && close());
}
