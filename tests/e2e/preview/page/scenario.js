// The preview test's page: it shows itself at once, reports every event it
// receives as a "uiLog" line ("E2E event <name> <payload>"), and sends the
// events the test asks for. The test writes its requests to commands.json in
// this folder; each new "seq" is run once, its events emitted in order. The
// pseudo-event "persistedState" logs what api/persisted-state.json says.

const backend = window.__JUCE__.backend;
const log = (msg) => backend.emitEvent ("uiLog", { msg: "E2E " + msg });

// Progress after "playbackStopped" and before the next start is always
// reported: a stopped preview must send none.
let stopped = false;
let stopSentAt = 0;

for (const name of [ "playbackProgress", "playbackStopped", "playbackStarted", "trackPlayLatency", "audioLoadFailed",
                     "bpmChanged", "bpmMismatch", "audioOutputChanged" ]) {
    backend.addEventListener (name, (payload) => {
        // Progress arrives every tick; its first report per play is enough.
        if (name === "playbackProgress") {
            if (stopped) {
                log ("progress after stop " + JSON.stringify (payload));
                return;
            }
            if (window.progressSeen)
                return;
            window.progressSeen = true;
        }
        if (name === "playbackStarted") {
            window.progressSeen = false;
            stopped = false;
        }
        if (name === "playbackStopped") {
            stopped = true;
            // When it arrived, on the wall clock the test shares, and how long
            // after the page's own stop request.
            log ("stopped at " + Date.now()
                 + (stopSentAt > 0 ? " after " + (performance.now() - stopSentAt).toFixed (1) + " ms" : ""));
            stopSentAt = 0;
        }
        log ("event " + name + " " + JSON.stringify (payload === undefined ? null : payload));
    });
}

let lastSeq = 0;

async function poll() {
    try {
        const response = await fetch ("commands.json?t=" + Date.now());
        if (response.ok) {
            const commands = await response.json();
            if (commands.seq > lastSeq) {
                lastSeq = commands.seq;
                for (const event of commands.events) {
                    if (event.name === "persistedState") {
                        const state = await (await fetch ("api/persisted-state.json?t=" + Date.now())).json();
                        log ("persisted " + JSON.stringify (state));
                        continue;
                    }
                    if (event.name === "stopPlayback")
                        stopSentAt = performance.now();
                    // Progress of the preview asked for now may come before its start.
                    if (event.name === "playElement")
                        stopped = false;
                    backend.emitEvent (event.name, event.payload);
                }
                log ("ran " + commands.seq);
            }
        }
    } catch (e) {
        // Half-written file: read it again on the next round.
    }
    setTimeout (poll, 20);
}

log ("T8 splash_dismissed");
log ("ready");
poll();
