// Messages from the page, as the web view hands them over: read with the
// outside-JSON reader, then given to the bridge's handlers. Every handler
// takes every payload; what reaches the editor keeps the bridge's promises
// (a finite volume, a scale within range, a key that is not 0).

#include "FuzzSupport.h"
#include "bridge/PageBridge.h"
#include "bridge/PageVocabulary.h"
#include "json/JsonReader.h"

#include <cmath>
#include <functional>

namespace
{
// The checks live inside the callbacks, so a requirement is tested only when a handler accepts a
// payload and calls its action. Actions with nothing to check still get an empty body: calling an
// unset std::function throws std::bad_function_call, which the loop over the bindings swallows,
// and the rest of that handler would go unexercised.
alc::PageActions checkingActions()
{
    alc::PageActions a;
    a.startDrag = [] (const juce::String&) {};
    a.downloadTrackToCache = [] (const juce::String&,
                                 const juce::String&,
                                 const juce::String&,
                                 juce::int64 bytes,
                                 const juce::String&,
                                 const juce::var&)
    { fuzzing::require (bytes >= -2, "a download's size is a byte count, -1 or -2"); };
    a.startDragCached = [] (const juce::String&, const juce::String&, const juce::var&) {};
    a.playElement = [] (const alc::PlayRequest&) {};
    a.stopPlayback = [] {};
    a.setVolume = [] (double volume) { fuzzing::require (std::isfinite (volume), "a volume from the page is finite"); };
    a.completeOnboarding = [] {};
    a.saveTokens = [] (const juce::String&, const juce::String&) {};
    a.saveFilterState = [] (const juce::String&) {};
    a.setEditorSize = [] (float factor)
    {
        // NaN fails both comparisons, so this rejects it as well as values outside the range.
        fuzzing::require (factor >= alc::page::minEditorScale && factor <= alc::page::maxEditorScale,
                          "an editor scale from the page is within range");
    };
    a.uiLog = [] (const juce::String&) {};
    a.openUrl = [] (const juce::String&) {};
    a.textInputFocused = [] (int, int, int, int, const juce::String&) {};
    a.forwardKey = [] (int key, bool) { fuzzing::require (key != 0, "a forwarded key is never 0"); };
    // NAN and INFINITY are fed in on purpose, so that the finiteness check in dispatch has
    // something to catch if they pass through to the page.
    a.waveformPeaks = [] { return std::vector<float> { 0.5f, NAN, INFINITY, -1.0f }; };
    // Completes before returning, because dispatch counts completions as soon as the handler
    // returns.
    a.testFetch = [] (const juce::String&, const juce::String&, alc::NativeFunctionCompletion complete)
    { complete (juce::var()); };
    a.setWorkingSet = [] (const std::vector<std::string>&, const std::string&) {};
    a.setStandaloneTempo = [] (int bpm) { fuzzing::require (bpm != 0, "a tempo from the page is never 0"); };
    a.beginVolumeGesture = [] {};
    a.endVolumeGesture = [] {};
    a.saveDisplaySettings = [] (const juce::String& theme, double scale)
    {
        fuzzing::require (theme.length() <= alc::page::maxThemeNameLength, "a theme name from the page is short");
        // Exactly 0 passes whatever the range is; NaN fails both alternatives.
        fuzzing::require (scale == 0.0
                              || (scale >= static_cast<double> (alc::page::minEditorScale)
                                  && scale <= static_cast<double> (alc::page::maxEditorScale)),
                          "a size factor from the page is within range");
    };
    return a;
}

void dispatch (const alc::PageBinding& binding, const juce::var& payload)
{
    if (! binding.isNativeFunction())
    {
        binding.listener (payload);
        return;
    }

    // The completion lambda refers to this local, so a handler must complete before it returns and
    // must not keep the callback for later.
    int completions = 0;
    // An array payload is spread into arguments and anything else becomes a single one: [1, 2]
    // arrives as two arguments, 5 as one.
    binding.function (payload.isArray() ? *payload.getArray() : juce::Array<juce::var> { payload },
                      [&completions] (juce::var result)
                      {
                          ++completions;
                          if (const auto* values = result.getArray())
                              for (const auto& value : *values)
                                  fuzzing::require (! value.isDouble() || std::isfinite ((double) value),
                                                    "numbers to the page are finite");
                      });
    fuzzing::require (completions == 1, "a native function completes exactly once");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Built once and shared by all inputs, which works because the actions capture nothing.
    static const auto bindings = alc::makePageBindings (checkingActions());

    // Text that does not parse becomes a void value and is still dispatched, so handlers also meet
    // a missing payload.
    const auto message = alc::json::parse (data, size).value_or (juce::var());
    // {"payload": 3} yields 3; a message without that property, such as [1, 2], is itself the
    // payload.
    const auto payload = message.getProperty ("payload", message);

    for (const auto& binding : bindings)
    {
        // An action added to the bridge after this harness is empty here: its
        // payload reader has run by the time the call throws.
        try
        {
            // Caught per binding, so one empty action does not keep the remaining bindings from
            // seeing this payload. The throw also skips the completion count in dispatch.
            dispatch (binding, payload);
        }
        catch (const std::bad_function_call&)
        {
        }
    }

    return 0;
}
