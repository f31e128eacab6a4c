#include "bridge/PageBridge.h"

#include "bridge/PagePayload.h"

#include <cmath>

namespace alc
{
namespace
{
    constexpr float minScaleFactor = 0.5f;
    constexpr float maxScaleFactor = 3.0f;

    PageBinding event (const char* name, PageEventListener listener) { return { name, std::move (listener), nullptr }; }

    PageBinding forwardKey (const char* name, const PageActions& actions, bool keyDown)
    {
        return event (name,
                      [forward = actions.forwardKey, keyDown] (const juce::var& p)
                      {
                          if (const auto key = payload::integer (p, "key", 0); key != 0)
                              forward (key, keyDown);
                      });
    }
} // namespace

std::vector<PageBinding> makePageBindings (const PageActions& a)
{
    std::vector<PageBinding> bindings;

    bindings.push_back (event ("stopPlayback", [f = a.stopPlayback] (const juce::var&) { f(); }));

    bindings.push_back (
        event ("setVolume", [f = a.setVolume] (const juce::var& p) { f (payload::number (p, "volume", 0.8)); }));

    bindings.push_back (event ("completeOnboarding", [f = a.completeOnboarding] (const juce::var&) { f(); }));

    bindings.push_back (event ("saveTokens",
                               [f = a.saveTokens] (const juce::var& p)
                               { f (payload::text (p, "at"), payload::text (p, "rt")); }));

    bindings.push_back (
        event ("saveFilterState", [f = a.saveFilterState] (const juce::var& p) { f (payload::text (p, "state")); }));

    bindings.push_back (event ("setEditorSize",
                               [f = a.setEditorSize] (const juce::var& p)
                               {
                                   const auto factor = (float) payload::number (p, "factor", 1.0);
                                   if (factor >= minScaleFactor && factor <= maxScaleFactor)
                                       f (factor);
                               }));

    bindings.push_back (event ("uiLog", [f = a.uiLog] (const juce::var& p) { f (payload::text (p, "msg")); }));

    bindings.push_back (event ("openUrl", [f = a.openUrl] (const juce::var& p) { f (payload::text (p, "url")); }));

    bindings.push_back (event ("textInputFocused",
                               [f = a.textInputFocused] (const juce::var& p)
                               {
                                   f (payload::integer (p, "x", 0),
                                      payload::integer (p, "y", 0),
                                      payload::integer (p, "width", 200),
                                      payload::integer (p, "height", 36),
                                      payload::text (p, "value"));
                               }));

    // The native field hides itself on Return and on loss of focus.
    bindings.push_back (event ("textInputBlurred", [] (const juce::var&) {}));

    bindings.push_back ({ "getWaveformPeaks",
                          nullptr,
                          [f = a.waveformPeaks] (const juce::Array<juce::var>&, NativeFunctionCompletion complete)
                          { complete (peaksForPage (f())); } });

    bindings.push_back (forwardKey ("forwardKeyDown", a, true));
    bindings.push_back (forwardKey ("forwardKeyUp", a, false));

    return bindings;
}

juce::var makeInitialState (int currentHostBpm)
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("currentHostBpm", currentHostBpm);
    state->setProperty ("alsFormat", false);
    return juce::var (state);
}

juce::Array<juce::var> peaksForPage (const std::vector<float>& peaks)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated ((int) peaks.size());
    for (const auto peak : peaks)
        values.add (std::isfinite (peak) ? (double) peak : 0.0);
    return values;
}
} // namespace alc
