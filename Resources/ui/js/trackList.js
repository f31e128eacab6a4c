// A list that stays smooth with tens of thousands of tracks: only the rows in
// view (and a few around them) exist in the document, and they are reused as
// the list scrolls. Every row has the same height.

const overscan = 4;

export class TrackList {
  // options: createRow() -> element, renderRow(element, item, index),
  // onRangeChange({ first, last }) with the rows actually in view.
  constructor(scroller, options) {
    this.scroller = scroller;
    this.options = options;
    this.items = [];
    this.rows = []; // pooled elements
    this.rowHeight = 0;
    this.lastRange = { first: -1, last: -1 };

    this.spacer = document.createElement("div");
    this.spacer.className = "list-spacer";
    scroller.appendChild(this.spacer);

    let scheduled = false;
    this.schedule = () => {
      if (scheduled) return;
      scheduled = true;
      requestAnimationFrame(() => {
        scheduled = false;
        this.render();
      });
    };
    scroller.addEventListener("scroll", this.schedule, { passive: true });
    new ResizeObserver(() => {
      this.rowHeight = 0;
      this.render();
    }).observe(scroller);
  }

  measureRowHeight() {
    if (this.rowHeight > 0) return this.rowHeight;
    const probe = this.rows[0] || this.options.createRow();
    if (!probe.isConnected) this.spacer.appendChild(probe);
    this.rowHeight = probe.getBoundingClientRect().height || 48;
    if (this.rows[0] !== probe) probe.remove();
    return this.rowHeight;
  }

  setItems(items) {
    this.items = items;
    this.render();
  }

  get length() {
    return this.items.length;
  }

  range() {
    const h = this.measureRowHeight();
    const top = this.scroller.scrollTop;
    const first = Math.max(0, Math.floor(top / h));
    const last = Math.min(this.items.length - 1, Math.ceil((top + this.scroller.clientHeight) / h) - 1);
    return { first, last };
  }

  // Re-draws the rows in view (after a change of state that shows in them).
  render() {
    const h = this.measureRowHeight();
    this.spacer.style.height = `${this.items.length * h}px`;

    const { first, last } = this.range();
    const start = Math.max(0, first - overscan);
    const end = Math.min(this.items.length - 1, last + overscan);
    const needed = Math.max(0, end - start + 1);

    while (this.rows.length < needed) {
      const row = this.options.createRow();
      this.spacer.appendChild(row);
      this.rows.push(row);
    }
    for (let i = 0; i < this.rows.length; ++i) {
      const row = this.rows[i];
      const index = start + i;
      if (i >= needed) {
        row.hidden = true;
        row.dataset.index = "";
        continue;
      }
      row.hidden = false;
      row.dataset.index = String(index);
      row.style.transform = `translateY(${index * h}px)`;
      this.options.renderRow(row, this.items[index], index);
    }

    if (first !== this.lastRange.first || last !== this.lastRange.last) {
      this.lastRange = { first, last };
      this.options.onRangeChange?.({ first, last });
    }
  }

  rowFor(index) {
    return this.rows.find((row) => !row.hidden && row.dataset.index === String(index)) || null;
  }

  // Scrolls just enough for the row to be fully in view.
  reveal(index) {
    const h = this.measureRowHeight();
    const top = index * h;
    const s = this.scroller;
    if (top < s.scrollTop) s.scrollTop = top;
    else if (top + h > s.scrollTop + s.clientHeight) s.scrollTop = top + h - s.clientHeight;
    this.render();
  }

  indexOfElement(element) {
    const row = element.closest(".row");
    if (!row || row.hidden || row.dataset.index === "") return -1;
    return Number(row.dataset.index);
  }
}
