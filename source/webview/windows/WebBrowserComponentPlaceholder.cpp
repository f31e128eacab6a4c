// Windows: a web view that shows only its background colour, until the
// WebView2 back end takes this file's place. It answers every request as a
// browser that never loads would, so the editor around it keeps working.
#include "webview/WebBrowserComponent.h"

#include "platform/BrowserLauncher.h"
#include "webview/WireFormat.h"

namespace alc
{
// Keeps the component's own copy of the options, from which paint takes its colour.
class WebBrowserComponent::Impl
{
public:
    explicit Impl (const Options& optionsIn) : options (optionsIn) {}

    juce::Colour background() const
    {
        const auto colour = options.getWinWebView2BackendOptions().getBackgroundColour();
        // A fully transparent colour becomes white, because the component declares itself opaque
        // and has to cover its whole area.
        return colour.isTransparent() ? juce::Colours::white : colour;
    }

private:
    Options options;
};

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& options) : impl (std::make_unique<Impl> (options))
{
    setOpaque (true);
}

WebBrowserComponent::~WebBrowserComponent() = default;

const juce::String& WebBrowserComponent::getResourceProviderRoot()
{
    // Built once, on the first call, and kept until the process ends, so the returned reference
    // stays valid.
    static const juce::String root { wire::resourceProviderRoot };
    return root;
}

void WebBrowserComponent::prepareEngine() {}
void WebBrowserComponent::goToURL (const juce::String&, const juce::StringArray*, const juce::MemoryBlock*) {}
void WebBrowserComponent::stop() {}
void WebBrowserComponent::goBack() {}
void WebBrowserComponent::goForward() {}
void WebBrowserComponent::refresh() {}

void WebBrowserComponent::evaluateJavascript (const juce::String&, EvaluationCallback callback)
{
    // Without a callback there is nobody to tell, so nothing is queued.
    if (callback == nullptr)
        return;

    // The answer is posted to the message thread instead of being given inside this call, so a
    // caller never sees its callback run before evaluateJavascript returns. The component may be
    // deleted in between, hence the SafePointer.
    juce::Component::SafePointer<WebBrowserComponent> self (this);
    juce::MessageManager::callAsync (
        [self, callback = std::move (callback)]
        {
            // A callback whose component is gone is dropped without an answer.
            if (self != nullptr)
                callback (EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "no web view" });
        });
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier&, const juce::var&) {}

bool WebBrowserComponent::performExternalDragDropOfFiles (const juce::StringArray&, bool, std::function<void()>)
{
    // False tells the caller that no drag began; the callback is not called.
    return false;
}

bool WebBrowserComponent::performExternalDragDropOfFiles (const juce::StringArray&,
                                                          bool,
                                                          std::function<void (FileDragEnd)>)
{
    return false;
}

void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }
void WebBrowserComponent::openExternalLink (const juce::String& url)
{
    // Other schemes are ignored, so a link cannot start whatever program is registered for them.
    if (url.startsWith ("https://") || url.startsWith ("http://"))
        launchInDefaultBrowser (url);
}

// Fills everything, as setOpaque (true) promises.
void WebBrowserComponent::paint (juce::Graphics& g) { g.fillAll (impl->background()); }
void WebBrowserComponent::resized() {}
void WebBrowserComponent::parentHierarchyChanged() {}
void WebBrowserComponent::visibilityChanged() {}
void WebBrowserComponent::childBoundsChanged (juce::Component*) {}
} // namespace alc
