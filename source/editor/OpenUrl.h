#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace alc
{
// The host part of a link, for the log: the text after the first "://" up to
// "/", "?" or "#", without any "user:password@". Empty when there is no scheme.
juce::String siteHostForLog (const juce::String& url);

// Opens a page link in the user's browser: only links beginning with exactly
// "http://" or "https://" are opened. Logs the three "[LINK]" lines (length
// and site host only: a link may carry sign-in codes, so it is never logged)
// and returns whether the browser was launched (launchInDefaultBrowser in
// the plug-in).
using BrowserLauncher = std::function<bool (const juce::String& url)>;
bool openUrlFromPage (const juce::String& url, double relMs, const BrowserLauncher& launch);
} // namespace alc
