// Runs in the page before its scripts: window.__JUCE__ as the plug-in's web
// view provides it (JUCE 8's protocol), with the native side's rule that
// nothing reaches the page until it has reported "T8 splash_dismissed".
// Records every event the page sends; answers the two native functions.
// Kept free of imports: it is handed to the browser as source text.

export function nativeDoubleScript(config) {
  const listeners = new Map();
  let nextId = 0;
  const double = { events: [], dropped: [], visible: false, config };
  window.__nativeDouble = double;

  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  double.deliver = (name, payload) => {
    if (!double.visible) {
      double.dropped.push(name);
      return false;
    }
    const forName = listeners.get(name);
    if (forName) for (const fn of Array.from(forName.values())) fn(copy(payload));
    return true;
  };

  const answer = (name, params) => {
    if (name === "getWaveformPeaks") return double.config.peaks || [];
    if (name === "posTestFetch") {
      const url = params && params[0] !== undefined ? String(params[0]) : "";
      if (url === "") return { ok: false, error: "empty_url" };
      return double.config.testFetch || { ok: false, fetcher: "juce", totalMs: 1 };
    }
    return null;
  };

  window.__JUCE__ = {
    postMessage() {},
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: ["getWaveformPeaks", "posTestFetch"],
      __juce__registeredGlobalEventIds: [],
      __zarnu__initialState: [config.initialState],
      __zarnu__catalogueUrl: [config.catalogueUrl],
    },
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = nextId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener([eventId, id]) {
        listeners.get(eventId)?.delete(id);
      },
      emitEvent(eventId, payload) {
        const event = { name: eventId, payload: copy(payload), t: performance.now() };
        double.events.push(event);
        if (eventId === "uiLog" && String(event.payload && event.payload.msg).includes("T8 splash_dismissed"))
          double.visible = true;
        if (eventId === "__juce__invoke") {
          const { name, params, resultId } = event.payload;
          setTimeout(
            () => double.deliver("__juce__complete", { promiseId: resultId, result: answer(name, params) }),
            double.config.answerDelayMs || 0
          );
        }
      },
    },
  };
}
