#pragma once

#include "webview/WebBrowserComponent.h"

#include <map>
#include <vector>

namespace alc::webview
{
// What every back end does with the page's calls, whatever carries them.

// Runs fn on the message thread: at once when called there.
void onMessageThread (std::function<void()> fn);

// The page's call of a native function ({"name", "params", "resultId"}): runs
// the options' function of that name, if any. Its result, from any thread,
// reaches emitCompletion on the message thread as the payload of the page's
// "__juce__complete" event ({"promiseId", "result"}).
void invokeNativeFunction (const WebBrowserComponent::Options& options,
                           const juce::var& call,
                           std::function<void (const juce::var& completion)> emitCompletion);

// The component's event listeners by event id.
using EventListeners = std::map<juce::Identifier, std::vector<WebBrowserComponent::NativeEventListener>>;

// The page's message ({"eventId", "payload"}), parsed: a native-function call
// goes to invoke (when the options have functions), then the payload to every
// listener of its event, in order. A listener may destroy the component: alive
// is asked after each, and the dispatch ends when it says no. Anything else
// is passed over.
void dispatchPageMessage (const juce::var& message,
                          const WebBrowserComponent::Options& options,
                          const EventListeners& listeners,
                          const std::function<void (const juce::var& call)>& invoke,
                          const std::function<bool()>& alive);

// Asks the options' providers for path (a deferred provider first); answer
// runs on the message thread, with nothing when no provider has the path.
void provideResource (const WebBrowserComponent::Options& options,
                      const juce::String& path,
                      WebBrowserComponent::ResourceAnswer answer);
} // namespace alc::webview
