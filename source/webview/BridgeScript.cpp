/*
 * Builds the JavaScript that connects a page to the native side. buildPageScript puts the fixed
 * script that creates the backend first, then assignments that fill initialisationData from the
 * options, then the user scripts; buildEmitScript makes the single call that delivers an event to
 * the listeners held by that backend. Names and values from the native side are written as JSON
 * literals, while user scripts go in verbatim.
 */
#include "webview/BridgeScript.h"

#include "json/JsonWriter.h"

namespace alc::webview
{
namespace
{
    // window.__JUCE__.backend as JUCE 8 defines it: addEventListener returns an
    // [eventId, id] handle, emitEvent posts {eventId, payload} as JSON text,
    // emitByBackend receives JSON text from the native side.
    constexpr const char* backendScript = R"JS(
(function () {
  const juce = (window.__JUCE__ = window.__JUCE__ || {});
  if (typeof juce.postMessage !== "function")
    juce.postMessage = function () {};

  if (typeof juce.initialisationData === "undefined") {
    juce.initialisationData = {
      __juce__platform: [],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    };
  }

  if (typeof juce.backend !== "undefined")
    return;

  const listenersByEvent = new Map();
  let nextListenerId = 0;

  juce.backend = {
    addEventListener(eventId, fn) {
      if (!listenersByEvent.has(eventId))
        listenersByEvent.set(eventId, new Map());
      const id = nextListenerId++;
      listenersByEvent.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener([eventId, id]) {
      const listeners = listenersByEvent.get(eventId);
      if (listeners !== undefined)
        listeners.delete(id);
    },
    emitEvent(eventId, object) {
      juce.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
    },
    emitByBackend(eventId, json) {
      const listeners = listenersByEvent.get(eventId);
      if (listeners === undefined)
        return;
      const payload = JSON.parse(json);
      for (const fn of Array.from(listeners.values()))
        fn(payload);
    },
  };
})();
)JS";

    juce::String jsonLiteral (const juce::var& value) { return json::toText (value, true); }

    juce::String arrayLiteral (const juce::Array<juce::var>& values)
    {
        // The strings "a" and "b" give ["a","b"]; no values give [], so the page can index or loop
        // without a check.
        juce::StringArray items;
        for (const auto& v : values)
            items.add (jsonLiteral (v));
        return "[" + items.joinIntoString (",") + "]";
    }
} // namespace

juce::String buildPageScript (const WebBrowserComponent::Options& options)
{
    // Values per name in the order they were added; names sorted, as JUCE does.
    std::map<juce::String, juce::Array<juce::var>> data;
#if JUCE_WINDOWS
    data["__juce__platform"].add ("windows");
#else
    data["__juce__platform"].add ("linux");
#endif
    for (const auto& [name, fn] : options.getNativeFunctions())
        data["__juce__functions"].add (name.toString());
    // Adding to the array keeps earlier values: 1 and then 2 under one name reach the page as
    // [1,2].
    for (const auto& [name, value] : options.getInitialisationData())
        data[name].add (value);

    // Several listeners may share an event id, but the page needs it once.
    juce::Array<juce::var> eventIds;
    for (const auto& [eventId, listener] : options.getEventListeners())
        eventIds.addIfNotAlreadyThere (eventId.toString());
    // JUCE's page code calls native functions by emitting this event, so it counts as registered
    // even without a listener of its own.
    if (! options.getNativeFunctions().empty())
        eventIds.addIfNotAlreadyThere ("__juce__invoke");

    // This must come first: the assignments below index initialisationData, which it creates if
    // absent.
    juce::String script (backendScript);
    for (const auto& [name, values] : data)
        script << "window.__JUCE__.initialisationData[" << jsonLiteral (name) << "] = " << arrayLiteral (values)
               << ";\n";

    // Written after the loop, so this list replaces any initialisation data added under the same
    // name.
    script << "window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = " << arrayLiteral (eventIds)
           << ";\n";

    for (const auto& userScript : options.getUserScripts())
        script << userScript << "\n";

    return script;
}

// The payload is encoded twice: {"a":1} becomes the literal "{\"a\":1}", which emitByBackend turns
// back into an object with JSON.parse.
juce::String buildEmitScript (const juce::Identifier& eventId, const juce::var& payload)
{
    // The payload travels as a JSON string literal, so nothing in it can
    // break out of the call.
    return "window.__JUCE__.backend.emitByBackend(" + jsonLiteral (eventId.toString()) + ", "
           + jsonLiteral (json::toText (payload, true)) + ");";
}
} // namespace alc::webview
