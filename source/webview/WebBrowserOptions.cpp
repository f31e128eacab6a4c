/*
 * Each step copies the whole options object, changes the copy and returns it, so the object it is
 * called on stays as it was and a dropped result has no effect.
 */
#include "webview/WebBrowserComponent.h"

// The options are plain data, shared by every back end.
namespace alc
{
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction fn) const
{
    auto copy = *this;
    // A name is registered once: a second time asserts in a debug build, and without the assertion
    // the later function replaces the earlier one.
    jassert (copy.nativeFunctions.count (name) == 0);
    copy.nativeFunctions[name] = std::move (fn);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              NativeEventListener listener) const
{
    auto copy = *this;
    // Listeners are appended, so one event id can have several, kept in the order they were added.
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (script);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (juce::StringRef name,
                                                                                   const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (juce::String (name), value);
    return copy;
}

WebBrowserComponent::Options
    WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                        std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    // Provider and origin change together: a second call replaces both, and an empty origin clears
    // an earlier one.
    copy.allowedOrigin = std::move (origin);
    return copy;
}
} // namespace alc
