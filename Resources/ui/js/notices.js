// Short messages at the bottom of the window: what happened, in plain words,
// with at most one action. Errors stay longer than confirmations.

const maxShown = 3;

export function createNotices(container) {
  return {
    show(text, kind = "info", action = null) {
      const notice = document.createElement("div");
      notice.className = `notice ${kind}`;
      notice.setAttribute("role", kind === "error" ? "alert" : "status");
      const span = document.createElement("span");
      span.className = "text";
      span.textContent = text;
      notice.appendChild(span);
      if (action) {
        const button = document.createElement("button");
        button.className = "link-button";
        button.textContent = action.label;
        button.addEventListener("click", () => {
          notice.remove();
          action.run();
        });
        notice.appendChild(button);
      }
      const close = document.createElement("button");
      close.className = "link-button";
      close.textContent = "Dismiss";
      close.addEventListener("click", () => notice.remove());
      notice.appendChild(close);

      container.appendChild(notice);
      while (container.children.length > maxShown) container.firstElementChild.remove();
      setTimeout(() => notice.remove(), kind === "error" ? 12000 : 5000);
      return notice;
    },
  };
}

export const notices = createNotices(document.getElementById("notices"));
