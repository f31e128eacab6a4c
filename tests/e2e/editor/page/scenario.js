// What the editor test checks, from the page's side. Everything the page sees
// goes back to the native side as "uiLog" lines ("E2E ..."), which the test
// reads from the diagnostics log. The test drives the page by host tempo
// changes: the log line of a change while the page is hidden, and afterwards
// "bpmChanged" events.

const backend = window.__JUCE__.backend;
const log = window.e2eLog;
const emit = (name, payload) => backend.emitEvent (name, payload);
const sleep = (ms) => new Promise ((resolve) => setTimeout (resolve, ms));

// Native functions through the web view's own protocol.
let nextResultId = 1;
const pendingResults = new Map();
backend.addEventListener ("__juce__complete", (message) => {
    const resolve = pendingResults.get (message.promiseId);
    if (resolve !== undefined) {
        pendingResults.delete (message.promiseId);
        resolve (message.result);
    }
});
function callNative (name, ...params) {
    return new Promise ((resolve) => {
        const resultId = nextResultId++;
        pendingResults.set (resultId, resolve);
        emit ("__juce__invoke", { name, params, resultId });
    });
}

const bpmWaiters = new Map();
function nextBpm (bpm) {
    return new Promise ((resolve) => bpmWaiters.set (bpm, resolve));
}

for (const name of [ "seedingComplete", "playbackProgress", "playbackStopped", "playbackStarted", "trackPlayLatency",
                     "audioLoadFailed", "bpmChanged", "bpmMismatch", "nativeTextChanged", "nativeTextSubmit" ]) {
    backend.addEventListener (name, (payload) => {
        log ("event " + name + " " + JSON.stringify (payload === undefined ? null : payload));
        if (name === "bpmChanged" && bpmWaiters.has (payload.bpm)) {
            bpmWaiters.get (payload.bpm)();
            bpmWaiters.delete (payload.bpm);
        }
        if (name === "nativeTextChanged")
            document.getElementById ("typed").textContent = "page got: " + payload.value;
    });
}

async function fetchText (path) {
    const response = await fetch (path);
    const type = response.headers.get ("content-type");
    let body = await response.text();
    if (response.ok && path.startsWith ("api/") && ! path.startsWith ("api/diagnostics-log"))
        body = JSON.stringify (JSON.parse (body)); // compact, keys in their order
    return { status: response.status, type, body };
}

async function waitForLogText (text) {
    for (;;) {
        const log = await fetchText ("api/diagnostics-log");
        if (log.body.includes (text))
            return;
        await sleep (50);
    }
}

async function hiddenPhase() {
    emit ("saveFilterState", { state: "{\"e2e\":1}" });
    emit ("setVolume", { volume: 0.3 });
    callNative ("getWaveformPeaks").then (() => log ("early_peaks_resolved"));
    log ("hidden_listening");

    // The test changes the tempo to 125, lets the editor poll, then to 126.
    // "bpmChanged" 125 has then been sent while this page was hidden.
    await waitForLogText ("host 125 -> 126");
}

async function visiblePhase() {
    document.getElementById ("status").textContent = "visible";
    log ("T8 splash_dismissed");

    log ("peaks " + JSON.stringify (await callNative ("getWaveformPeaks")));

    for (const path of [ "api/persisted-state.json", "api/global-settings.json", "api/system-info.json",
                         "api/cached-track-ids", "api/cached-tracks-tonalities.json", "api/waveform-peaks",
                         "api/nothing-here.json" ]) {
        const answer = await fetchText (path);
        log ("api " + path + " " + answer.status + " " + answer.body.slice (0, 400) + " (type " + answer.type + ")");
    }
    log ("visible_ready");
}

async function commands() {
    await nextBpm (128);
    emit ("setEditorSize", { factor: 1.25 });
    log ("scale_requested");

    await nextBpm (129);
    emit ("setEditorSize", { factor: 1.0 });
    const field = document.getElementById ("field").getBoundingClientRect();
    emit ("textInputFocused", { x: Math.round (field.left), y: Math.round (field.top), width: Math.round (field.width),
                                height: Math.round (field.height), value: "" });
    log ("text_requested");

    await nextBpm (130);
    emit ("textInputFocused", { x: 40, y: 200, width: 250, height: 30, value: "pre" });
    log ("second_text_requested");

    await nextBpm (131);
    emit ("forwardKeyDown", { key: 32 });
    emit ("forwardKeyUp", { key: 32 });
    emit ("openUrl", { url: "https://someone:pw@login.example.com/callback?code=NOT-FOR-THE-LOG" });
    emit ("openUrl", { url: "HTTPS://caps.example.com/" });
    log ("keys_and_links_sent");

    // A click into the page's own field gives the page the keyboard.
    await nextBpm (132);
    const own = document.getElementById ("own");
    own.addEventListener ("input", () => log ("own_field " + own.value));
    own.addEventListener ("focus", () => log ("own_field_focused"));
    const box = own.getBoundingClientRect();
    log ("own_field_at " + Math.round (box.left + box.width / 2) + " " + Math.round (box.top + box.height / 2));
}

await hiddenPhase();
await visiblePhase();
await commands();
