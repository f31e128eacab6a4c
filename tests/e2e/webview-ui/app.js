(function () {
  const state = window.testState;
  const backend = window.__JUCE__.backend;

  // Native functions called the way JUCE 8's front-end library calls them.
  let nextPromiseId = 0;
  const pending = new Map();
  backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    const resolve = pending.get(promiseId);
    if (resolve !== undefined) {
      pending.delete(promiseId);
      resolve(result);
    }
  });
  window.callNative = function (name, ...params) {
    const promiseId = nextPromiseId++;
    const promise = new Promise((resolve) => pending.set(promiseId, resolve));
    backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: promiseId });
    return promise;
  };

  // Events from the native side are recorded and echoed back.
  backend.addEventListener("ping", (payload) => {
    state.received.push(payload);
    backend.emitEvent("pong", payload);
  });
  state.removedCalls = 0;
  const removed = backend.addEventListener("ping", () => { state.removedCalls++; });
  backend.removeEventListener(removed);

  window.addEventListener("message", (event) => state.frameReports.push(event.data));

  // A sandboxed frame has an origin of its own.
  window.addForeignFrame = function (html) {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.srcdoc = html;
    document.getElementById("frames").appendChild(frame);
  };
})();
