// Work whose duration shows in the page's figures, kept as a performance
// measure of that name: only the latest, since a session filters thousands
// of times.
export function measured(name, fn) {
  performance.clearMarks(`${name}-start`);
  performance.clearMeasures(name);
  performance.mark(`${name}-start`);
  fn();
  performance.measure(name, `${name}-start`);
}
