#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace alc
{
// A web view with JUCE 8's WebBrowserComponent shape, as far as this plug-in
// uses it, so that moving to JUCE 8 is a change of namespace. The page sees
// window.__JUCE__ exactly as JUCE 8 provides it (backend.emitEvent,
// addEventListener, removeEventListener, initialisationData arrays and the
// "__juce__invoke" / "__juce__complete" native-function events).
//
// On Linux the browser runs in a helper process (GTK 3 + WebKitGTK) whose
// window is embedded with XEmbed. One helper serves every web view of the
// module (webview/SharedHelper.h), each with a page of its own that lives no
// longer than its component. Starting it never blocks the message thread. If
// it dies, a new one is started and the page loaded again; if the page's own
// web process dies, the page is reloaded. Either is done at most three times a
// minute; onPageLost tells the owner each time.
//
// On Windows the browser is Microsoft Edge WebView2, in the host's process
// (webview/windows/), with the same bridge; without a WebView2 runtime the
// component stays in its background colour (see areOptionsSupported).
//
// The bridge exists only in documents of the resource provider's origin,
// every frame's navigation stays inside the provider root (plus about:blank
// and about:srcdoc), and http(s) links the user follows out of it open in the
// system browser instead (openExternalLink).
//
// The page takes the keyboard when the user clicks into it, as a native web
// view does; setWantsKeyboardFocus (false) only keeps JUCE from moving the
// focus there by itself. The page forwards the host's keys back to it.
//
// Message thread only, except NativeFunctionCompletion, which may be called
// from any thread.
class WebBrowserComponent : public juce::Component
{
public:
    using NativeEventListener = std::function<void (juce::var)>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Receives the request path: "/" plus the rest of the URL, query included,
    // not percent-decoded. No value answers 404.
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

    // Beyond JUCE 8: for requests whose answer takes time. Returns true when
    // it takes the request and will call the answer exactly once, later, from
    // any thread; false hands the request to the ResourceProvider.
    using ResourceAnswer = std::function<void (std::optional<Resource>)>;
    using DeferredResourceProvider = std::function<bool (const juce::String&, ResourceAnswer)>;

    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            ie,
            webview2
        };

        // Settings of the Windows back end; on Linux only the background colour
        // applies (the data folder is always per-user, see below).
        class WinWebView2
        {
        public:
            [[nodiscard]] WinWebView2 withDLLLocation (const juce::File& f) const
            {
                return with (&WinWebView2::dllLocation, f);
            }
            [[nodiscard]] WinWebView2 withUserDataFolder (const juce::File& f) const
            {
                return with (&WinWebView2::userDataFolder, f);
            }
            [[nodiscard]] WinWebView2 withStatusBarDisabled() const
            {
                return with (&WinWebView2::disableStatusBar, true);
            }
            [[nodiscard]] WinWebView2 withBuiltInErrorPageDisabled() const
            {
                return with (&WinWebView2::disableBuiltInErrorPage, true);
            }
            [[nodiscard]] WinWebView2 withBackgroundColour (juce::Colour c) const
            {
                return with (&WinWebView2::backgroundColour, c);
            }

            juce::File getDLLLocation() const { return dllLocation; }
            juce::File getUserDataFolder() const { return userDataFolder; }
            bool getIsStatusBarDisabled() const noexcept { return disableStatusBar; }
            bool getIsBuiltInErrorPageDisabled() const noexcept { return disableBuiltInErrorPage; }
            juce::Colour getBackgroundColour() const { return backgroundColour; }

        private:
            template <typename Member, typename Value>
            WinWebView2 with (Member member, Value value) const
            {
                auto copy = *this;
                copy.*member = std::move (value);
                return copy;
            }

            juce::File dllLocation, userDataFolder;
            bool disableStatusBar = false, disableBuiltInErrorPage = false;
            juce::Colour backgroundColour;
        };

        [[nodiscard]] Options withBackend (Backend b) const { return with (&Options::backend, b); }
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const
        {
            return with (&Options::keepPageLoaded, true);
        }
        [[nodiscard]] Options withUserAgent (juce::String ua) const
        {
            return with (&Options::userAgent, std::move (ua));
        }
        [[nodiscard]] Options withWinWebView2Options (const WinWebView2& o) const
        {
            return with (&Options::winWebView2, o);
        }
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const
        {
            return with (&Options::nativeIntegration, enabled);
        }
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction fn) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        [[nodiscard]] Options withUserScript (juce::StringRef script) const;
        [[nodiscard]] Options withInitialisationData (juce::StringRef name, const juce::var& value) const;
        [[nodiscard]] Options withDeferredResourceProvider (DeferredResourceProvider provider) const
        {
            return with (&Options::deferredResourceProvider, std::move (provider));
        }
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;

        Backend getBackend() const noexcept { return backend; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        const juce::String& getUserAgent() const { return userAgent; }
        const WinWebView2& getWinWebView2BackendOptions() const { return winWebView2; }
        bool getNativeIntegrationsEnabled() const noexcept { return nativeIntegration; }
        const std::map<juce::Identifier, NativeFunction>& getNativeFunctions() const { return nativeFunctions; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const
        {
            return eventListeners;
        }
        const juce::StringArray& getUserScripts() const { return userScripts; }
        const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const
        {
            return initialisationData;
        }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const DeferredResourceProvider& getDeferredResourceProvider() const { return deferredResourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const { return allowedOrigin; }

    private:
        template <typename Member, typename Value>
        Options with (Member member, Value value) const
        {
            auto copy = *this;
            copy.*member = std::move (value);
            return copy;
        }

        Backend backend = Backend::defaultBackend;
        bool keepPageLoaded = false;
        bool nativeIntegration = false;
        juce::String userAgent;
        WinWebView2 winWebView2;
        std::map<juce::Identifier, NativeFunction> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        juce::StringArray userScripts;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        ResourceProvider resourceProvider;
        DeferredResourceProvider deferredResourceProvider;
        std::optional<juce::String> allowedOrigin;
    };

    // A result, or why there is none (a script that threw, a value such as a
    // Promise that has no JSON form, a helper that went away).
    class EvaluationResult
    {
    public:
        struct Error
        {
            enum class Type
            {
                unknown,
                javascriptException,
                unsupportedReturnType
            };

            Type type;
            juce::String message;
        };

        EvaluationResult (const juce::var& result) : value { result } {}
        EvaluationResult (const Error& error) : value { error } {}

        const juce::var* getResult() const { return std::get_if<juce::var> (&value); }
        const Error* getError() const { return std::get_if<Error> (&value); }

    private:
        std::variant<juce::var, Error> value;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    void goToURL (const juce::String& url,
                  const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);
    void stop();
    void goBack();
    void goForward();
    void refresh();

    // "juce://juce.backend/" ("https://juce.backend/" on Windows, answered by
    // the web view itself): requests below it go to the resource provider.
    static const juce::String& getResourceProviderRoot();

#if JUCE_WINDOWS
    // Whether a web view with these options can run here: false when no
    // WebView2 runtime (or no WebView2Loader.dll) is found. Logs why.
    static bool areOptionsSupported (const Options& options);
#endif

    // Beyond JUCE 8: starts the browser engine now, ahead of a web view that
    // is about to be made (a window whose native peer is on its way).
    static void prepareEngine();
    // Beyond JUCE 8: stops the browser engine if no web view is left.
    static void stopEngineIfUnused();

    // The callback runs on the message thread; it is not called once this
    // component is gone.
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    // An operating-system drag of these files out of the page, copy only, as
    // juce::DragAndDropContainer::performExternalDragDropOfFiles does for a
    // JUCE window. The mouse button is held inside the page's own process, so
    // the drag starts there, from the press it saw. `callback` runs on the
    // message thread once the drag has ended (dropped, abandoned, or the page's
    // process gone); never after this component is destroyed. False when no
    // drag could be asked for (the page is not running); a newer drag ends
    // the one before it.
    bool performExternalDragDropOfFiles (const juce::StringArray& files,
                                         bool canMoveFiles,
                                         std::function<void()> callback = nullptr);

    // How a file drag ended. The page's process checks the files just before
    // the drag begins: one that is gone by then is never offered.
    enum class FileDragEnd
    {
        dropped,
        abandoned,
        notStarted, // no button held, or the page's process went away
        fileMissing
    };

    // The same, telling the callback how it ended.
    bool performExternalDragDropOfFiles (const juce::StringArray& files,
                                         bool canMoveFiles,
                                         std::function<void (FileDragEnd)> callback);

    // Sends the event to the page's listeners; while this component is not
    // visible the event is dropped, never queued.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // The page's process went away while this component lived (killed or
    // crashed): the page is being loaded again in a new helper, or reloaded in
    // a new web process, or neither, once the restarts of the last minute are
    // used up (the component then stays in its background colour).
    enum class PageLoss
    {
        helperRestarting,
        webProcessReloading,
        notRestarted
    };
    std::function<void (PageLoss)> onPageLost;

    virtual void pageFinishedLoading (const juce::String& url);
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    // An http or https link the user followed out of the provider root (the
    // web view itself stays where it is). Opens it in the system browser with
    // launchInDefaultBrowser, which never puts the link into a command line.
    virtual void openExternalLink (const juce::String& url);

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;
    void childBoundsChanged (juce::Component*) override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace alc
