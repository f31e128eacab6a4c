// Keys: the page's own (arrows, Enter, Escape, Home/End, "/") drive the list;
// the host's (Space, letters, digits, function keys) go to the host as
// Windows virtual-key codes, so its transport and shortcuts keep working while
// the plug-in window has the keyboard.

// KeyboardEvent.code to a Windows virtual-key code, for the keys that belong
// to the host; 0 for every other key.
export function hostVirtualKey(code) {
  if (code === "Space") return 32;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return 48 + Number(m[1]);
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return 96 + Number(m[1]);
  m = /^F([0-9]{1,2})$/.exec(code);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 12) return 111 + Number(m[1]);
  const named = { NumpadAdd: 107, NumpadSubtract: 109, NumpadMultiply: 106, NumpadDivide: 111, NumpadEnter: 13 };
  return named[code] || 0;
}

const isTextEntry = (element) =>
  element instanceof HTMLElement &&
  (element.isContentEditable ||
    element.tagName === "TEXTAREA" ||
    element.tagName === "SELECT" ||
    (element.tagName === "INPUT" && !["checkbox", "radio", "button", "range"].includes(element.type)));

// actions: moveSelection(delta), selectEdge("first"|"last"), stop(), playSelected(),
// focusSearch(), leaveSearch(), panelOpen() -> bool, closePanel();
// forward(virtualKey, keyDown).
export function installKeyboard(actions) {
  const forwardedDown = new Set();

  // The web engine's own menu offers Back and Reload, which would drop the
  // page's state inside the host; the page has no menu of its own there.
  document.addEventListener("contextmenu", (event) => event.preventDefault());

  document.addEventListener("keydown", (event) => {
    const target = event.target;

    if (isTextEntry(target)) {
      if (event.key === "Escape" || (event.key === "ArrowDown" && target.id === "search")) {
        event.preventDefault();
        actions.leaveSearch();
      }
      return;
    }

    if (actions.panelOpen()) {
      if (event.key === "Escape") {
        event.preventDefault();
        actions.closePanel();
      }
      return;
    }

    if (event.ctrlKey || event.metaKey || event.altKey) {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
        event.preventDefault();
        actions.focusSearch();
      }
      return;
    }

    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        actions.moveSelection(1);
        return;
      case "ArrowUp":
        event.preventDefault();
        actions.moveSelection(-1);
        return;
      case "PageDown":
        event.preventDefault();
        actions.moveSelection(10);
        return;
      case "PageUp":
        event.preventDefault();
        actions.moveSelection(-10);
        return;
      case "Home":
        event.preventDefault();
        actions.selectEdge("first");
        return;
      case "End":
        event.preventDefault();
        actions.selectEdge("last");
        return;
      case "ArrowLeft":
      case "Escape":
        event.preventDefault();
        actions.stop();
        return;
      case "ArrowRight":
        event.preventDefault();
        actions.playSelected();
        return;
      case "Enter":
        event.preventDefault();
        // A focused control does what a click on it does, the same in every
        // engine; anywhere else in the list Enter downloads the selected row
        // (→ plays it).
        if (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement) target.click();
        else actions.download();
        return;
      case "/":
        event.preventDefault();
        actions.focusSearch();
        return;
    }

    const vk = hostVirtualKey(event.code);
    if (vk === 0) return;
    event.preventDefault(); // Space would scroll the list and press the focused button
    if (!event.repeat) forwardedDown.add(event.code);
    actions.forward(vk, true);
  });

  document.addEventListener("keyup", (event) => {
    if (!forwardedDown.has(event.code)) return;
    forwardedDown.delete(event.code);
    event.preventDefault();
    actions.forward(hostVirtualKey(event.code), false);
  });

  // A key held while the page loses the keyboard never sees its key-up here;
  // the host must not think it is still held.
  window.addEventListener("blur", () => {
    for (const code of forwardedDown) actions.forward(hostVirtualKey(code), false);
    forwardedDown.clear();
  });
}
