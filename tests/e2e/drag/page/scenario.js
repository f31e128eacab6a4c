// The drag test's page: it shows itself at once, reports every event it gets
// as a "uiLog" line ("E2E event <name> <payload>"), runs the events the test
// writes to commands.json (each new "seq" once), and asks for a drag out of
// the cache when the pointer moves over #grip with the button held, as the
// product's page does. The command "E2E_setDrag" sets which track it asks for.

const backend = window.__JUCE__.backend;
const log = (msg) => backend.emitEvent ("uiLog", { msg: "E2E " + msg });

for (const name of [ "playbackStarted", "playbackStopped", "dragFailed", "packIntegrityFail", "dragEnded",
                   "dragPreparing", "dragAudioFailed", "dragNotTaken" ])
    backend.addEventListener (name, (payload) => log ("event " + name + " " + JSON.stringify (payload === undefined ? null : payload)));

let dragRequest = { trackId: "", fileName: "" };
let pressed = null;
const grip = document.getElementById ("grip");

// So that the test presses only once the pointer is seen over the grip.
grip.addEventListener ("pointerenter", () => log ("pointer_on_grip"));
grip.addEventListener ("pointerdown", (event) => {
    if (event.button === 0)
        pressed = { x: event.clientX, y: event.clientY };
});
window.addEventListener ("pointermove", (event) => {
    if (! pressed || (event.buttons & 1) === 0)
        return;
    if (Math.hypot (event.clientX - pressed.x, event.clientY - pressed.y) < 4)
        return;
    pressed = null;
    backend.emitEvent ("startDragCached", dragRequest);
    log ("drag_requested " + dragRequest.trackId);
});
window.addEventListener ("pointerup", () => { pressed = null; log ("pointerup"); });

// Commands already there when the page loads were run by the page before it
// (the web view's process was restarted): only newer ones run here.
let lastSeq = 0;
let firstRound = true;

async function poll() {
    try {
        const response = await fetch ("commands.json?t=" + Date.now());
        if (response.ok) {
            const commands = await response.json();
            if (firstRound)
                lastSeq = commands.seq;
            if (commands.seq > lastSeq) {
                lastSeq = commands.seq;
                for (const event of commands.events) {
                    if (event.name === "E2E_setDrag")
                        dragRequest = event.payload;
                    else
                        backend.emitEvent (event.name, event.payload);
                }
                log ("ran " + commands.seq);
            }
        }
        firstRound = false;
    } catch (e) {
        // Half-written file: read it again on the next round.
    }
    setTimeout (poll, 20);
}

const box = grip.getBoundingClientRect();
log ("T8 splash_dismissed");
log ("grip_at " + Math.round (box.left + box.width / 2) + " " + Math.round (box.top + box.height / 2));
log ("ready");
poll();
