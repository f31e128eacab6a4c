// The native side as the page sees it: events both ways and native functions
// over window.__JUCE__ (JUCE 8's protocol). Nothing is queued by the native
// side: events and results sent while the web view is hidden are lost, so
// every native call here ends, with its result or with a time-out.

import { initialData } from "./vocabulary.js";

export function createBridge(juce = window.__JUCE__) {
  const backend = juce && juce.backend;
  const pending = new Map();
  let nextResultId = 1;

  if (backend) {
    backend.addEventListener("__juce__complete", (payload) => {
      const id = payload && payload.promiseId;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      clearTimeout(call.timer);
      call.resolve(payload.result);
    });
  }

  const data = (name) => {
    const list = juce && juce.initialisationData && juce.initialisationData[name];
    return Array.isArray(list) ? list[0] : undefined;
  };
  const initialState = data(initialData.initialState);
  const catalogueUrl = data(initialData.catalogueUrl);

  return {
    connected: Boolean(backend),
    initialState: initialState !== null && typeof initialState === "object" ? initialState : {},
    catalogueUrl: typeof catalogueUrl === "string" ? catalogueUrl : "",

    emit(name, payload = {}) {
      if (!backend) return;
      try {
        backend.emitEvent(name, payload);
      } catch (error) {
        console.error("emit failed", name, error);
      }
    },

    // Returns a function that removes the listener.
    on(name, listener) {
      if (!backend) return () => {};
      const handle = backend.addEventListener(name, (payload) => {
        try {
          listener(payload);
        } catch (error) {
          console.error("listener failed", name, error);
        }
      });
      return () => backend.removeEventListener(handle);
    },

    // Resolves with the native function's result; rejects after timeoutMs.
    call(name, params = [], timeoutMs = 10000) {
      if (!backend) return Promise.reject(new Error("no native side"));
      return new Promise((resolve, reject) => {
        const resultId = nextResultId++;
        const timer = setTimeout(() => {
          pending.delete(resultId);
          reject(new Error(`${name} did not answer within ${timeoutMs} ms`));
        }, timeoutMs);
        pending.set(resultId, { resolve, timer });
        backend.emitEvent("__juce__invoke", { name, params, resultId });
      });
    },
  };
}
