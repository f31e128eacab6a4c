#pragma once

#include "webview/WebBrowserComponent.h"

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

// Asks the options' providers for path (a deferred provider first); answer
// runs on the message thread, with nothing when no provider has the path.
void provideResource (const WebBrowserComponent::Options& options,
                      const juce::String& path,
                      WebBrowserComponent::ResourceAnswer answer);
} // namespace alc::webview
