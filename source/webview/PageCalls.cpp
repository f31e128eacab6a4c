/*
 * Turns what a page asks for into calls on the component's options and brings the answers back on
 * the message thread. A parsed message goes through dispatchPageMessage, which hands native calls
 * to invoke and payloads to listeners; invokeNativeFunction then runs the named function and wraps
 * its result for the page, and provideResource does the like for resource paths. Nothing is
 * remembered between calls: what must outlive a call is captured by value in the lambdas that
 * carry the answer.
 */
#include "webview/PageCalls.h"

namespace alc::webview
{
void onMessageThread (std::function<void()> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        fn();
    else
        juce::MessageManager::callAsync (std::move (fn));
}

void dispatchPageMessage (const juce::var& message,
                          const WebBrowserComponent::Options& options,
                          const EventListeners& listeners,
                          const std::function<void (const juce::var& call)>& invoke,
                          const std::function<bool()>& alive)
{
    static const juce::Identifier invokeEventId { "__juce__invoke" };

    if (! message.isObject())
        return;

    const auto id = message.getProperty ("eventId", {}).toString();
    if (id.isEmpty())
        return;

    const juce::Identifier eventId (id);
    const auto payload = message.getProperty ("payload", {});

    // An invoke event still goes on to the listeners below, so a listener registered under that id
    // sees the same payload.
    if (eventId == invokeEventId && ! options.getNativeFunctions().empty())
        invoke (payload);

    if (const auto it = listeners.find (eventId); it != listeners.end())
    {
        // Copied: the listeners die with the component.
        const auto handlers = it->second;
        for (const auto& handler : handlers)
        {
            handler (payload);
            if (! alive())
                return;
        }
    }
}

void invokeNativeFunction (const WebBrowserComponent::Options& options,
                           const juce::var& call,
                           std::function<void (const juce::var& completion)> emitCompletion)
{
    const auto name = call.getProperty ("name", {}).toString();
    const auto params = call.getProperty ("params", {});
    const auto resultId = static_cast<juce::int64> (call.getProperty ("resultId", -1));

    if (name.isEmpty() || ! params.isArray())
        return;

    const auto it = options.getNativeFunctions().find (juce::Identifier (name));
    if (it == options.getNativeFunctions().end())
        return;

    // The native function can keep this and call it later from another thread. The resultId read
    // above, -1 when the page sent none, returns as promiseId so that the page can match the
    // answer to its call.
    auto complete = [emitCompletion = std::move (emitCompletion), resultId] (juce::var result)
    {
        onMessageThread (
            [emitCompletion, resultId, result]
            {
                auto object = std::make_unique<juce::DynamicObject>();
                object->setProperty ("promiseId", resultId);
                object->setProperty ("result", result);
                emitCompletion (juce::var (object.release()));
            });
    };

    it->second (*params.getArray(), std::move (complete));
}

void provideResource (const WebBrowserComponent::Options& options,
                      const juce::String& path,
                      WebBrowserComponent::ResourceAnswer answer)
{
    if (const auto& deferred = options.getDeferredResourceProvider())
    {
        auto onTheMessageThread = [answer] (std::optional<WebBrowserComponent::Resource> resource)
        { onMessageThread ([answer, resource = std::move (resource)]() mutable { answer (std::move (resource)); }); };
        // True means the deferred provider has taken the request, so the plain provider is not
        // asked; false falls through to it.
        if (deferred (path, std::move (onTheMessageThread)))
            return;
    }

    std::optional<WebBrowserComponent::Resource> resource;
    if (const auto& provider = options.getResourceProvider())
        resource = provider (path);
    answer (std::move (resource));
}
} // namespace alc::webview
