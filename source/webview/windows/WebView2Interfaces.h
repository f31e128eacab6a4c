/*
 * Gives the compiler the binary shape of the WebView2 objects, so that a call through a pointer
 * lands on the right function in the runtime. Control starts at the loader function types near the
 * end: they lead to an environment, which creates a controller, which hands out the web view.
 * Creation results and page events come back through handler objects, identified by the GUIDs here
 * and entered through Invoke. The compiler cannot notice a wrong slot, size or parameter list. To
 * start using another method, give its unused_ entry its real name and parameters where it stands;
 * never insert, drop or move an entry.
 */
#pragma once

// The few WebView2 COM interfaces this back end calls, declared here because
// no SDK header can be installed on the build machines. Only what we use is
// declared with its parameters; every other method keeps its vtable slot as
// an `unused_` entry that must never be called.
//
// Where the order comes from: each method's signature is from Microsoft's
// public WebView2 Win32 reference (learn.microsoft.com/microsoft-edge/webview2/
// reference/win32/, one page per interface). Those pages list members
// alphabetically; the vtable order is the order of the interface's
// declaration in the SDK's IDL, which public listings of it (bindings
// generated from Microsoft's WebView2 metadata) give slot by slot. Every
// interface here was checked against such a listing, slot counts with
// IUnknown's three included, and the slot of every method we call is
// asserted by tests/unit/windows/WebView2BackendTest.cpp:
//   ICoreWebView2Environment                  8    ICoreWebView2Controller      26
//   ICoreWebView2Controller2                 28    ICoreWebView2                61
//   ICoreWebView2Settings                    21    ICoreWebView2Deferral         4
//   ICoreWebView2WebResourceRequestedEventArgs 8   ICoreWebView2WebResourceRequest 10
//   ICoreWebView2WebMessageReceivedEventArgs  6    ICoreWebView2NavigationStartingEventArgs 10
//   ICoreWebView2NavigationCompletedEventArgs 6    ICoreWebView2NewWindowRequestedEventArgs 11
//   ICoreWebView2ProcessFailedEventArgs       4    every handler: IUnknown + Invoke
// All methods are __stdcall (STDMETHODCALLTYPE; the same as the default on
// x64) and return HRESULT. Strings we receive (LPWSTR out-parameters) are
// ours to free with CoTaskMemFree; interface out-parameters come AddRef'ed.

#include <objbase.h>
#include <objidl.h>
#include <windows.h>

#include <cstdint>

// COM interfaces have no destructor slot: objects end through Release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace alc::wv2
{
// Has the eight-byte layout of the Windows EventRegistrationToken. An add_ method fills one in and
// the matching remove_ method takes it back by value, so the size is part of the call itself. Each
// registration needs its own token, or the earlier one can no longer be removed.
struct EventToken
{
    // The default gives a token that was never filled in a definite value instead of whatever was
    // in memory.
    std::int64_t value = 0;
};

// Crosses the interface by value as four bytes, so the field order is the format. With A=0xFF,
// R=0x10, G=0x20, B=0x30 the bytes read as the little-endian number 0x302010FF, whereas a Win32
// COLORREF of the same colour is 0x00302010; one cannot be cast to the other.
struct Colour
{
    // Alpha comes first, so an opaque colour is written { 255, r, g, b }. There are no defaults: a
    // Colour declared without an initialiser holds undefined values.
    BYTE A, R, G, B;
};

// The int base fixes the width at four bytes, which is how the runtime reads the argument.
enum WebResourceContext : int
{
    // Matches requests of every kind, such as documents, scripts and images, so that a filter
    // using it is narrowed by its URI pattern alone.
    webResourceContextAll = 0
};

// The runtime writes this through a pointer, so it must be exactly four bytes wide. The runtime
// also knows kinds not named here; with int as the fixed base such a value can be stored legally,
// so a switch over it needs a path for the rest.
enum ProcessFailedKind : int
{
    // The gravest kind: the web view is gone with its browser process, and a new environment and
    // controller are needed to show anything again.
    browserProcessExited = 0,
    // The web view object survives this one, and Reload can start a new render process for the
    // page.
    renderProcessExited = 1,
    // The process is still alive but does not answer, so this can be reported for a page that is
    // only busy and may recover.
    renderProcessUnresponsive = 2
};

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
inline constexpr GUID iidEnvironmentCompletedHandler { 0x4e8a3389,
                                                       0xc9d8,
                                                       0x4bd2,
                                                       { 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d } };
// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
inline constexpr GUID iidControllerCompletedHandler { 0x6c4819f3,
                                                      0xc9b7,
                                                      0x4260,
                                                      { 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c } };
// {c979903e-d4ca-4228-92eb-47ee3fa96eab}
inline constexpr GUID iidController2 { 0xc979903e, 0xd4ca, 0x4228, { 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab } };
// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
inline constexpr GUID iidWebMessageReceivedHandler { 0x57213f19,
                                                     0x00e6,
                                                     0x49fa,
                                                     { 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2 } };
// {ab00b74c-15f1-4646-80e8-e76341d25d71}
inline constexpr GUID iidWebResourceRequestedHandler { 0xab00b74c,
                                                       0x15f1,
                                                       0x4646,
                                                       { 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71 } };
// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
inline constexpr GUID iidNavigationStartingHandler { 0x9adbe429,
                                                     0xf36d,
                                                     0x432b,
                                                     { 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3 } };
// {d33a35bf-1c49-4f98-93ab-006e0533fe1c}
inline constexpr GUID iidNavigationCompletedHandler { 0xd33a35bf,
                                                      0x1c49,
                                                      0x4f98,
                                                      { 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c } };
// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
inline constexpr GUID iidNewWindowRequestedHandler { 0xd4c185fe,
                                                     0xc81c,
                                                     0x4989,
                                                     { 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51 } };
// {79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1}
inline constexpr GUID iidProcessFailedHandler { 0x79e0aea4,
                                                0x990b,
                                                0x42d9,
                                                { 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1 } };
// {49511172-cc67-4bca-9923-137112f4c4cc}
inline constexpr GUID iidExecuteScriptCompletedHandler { 0x49511172,
                                                         0xcc67,
                                                         0x4bca,
                                                         { 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc } };
// {b99369f3-9b11-47b5-bc6f-8e7895fcea17}
inline constexpr GUID iidAddScriptCompletedHandler { 0xb99369f3,
                                                     0x9b11,
                                                     0x47b5,
                                                     { 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17 } };

// Declared ahead because the handlers' Invoke methods take pointers to these three, while their
// full definitions further down take pointers to the handlers.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
// Only created and handed back: none of its own methods is called, so its
// seven slots after IUnknown's are not declared.
struct ICoreWebView2WebResourceResponse : public IUnknown
{
};

// Obtained from GetDeferral on the request's args. It keeps a resource request open after the
// handler's Invoke has returned, so that the answer can be made later.
struct ICoreWebView2Deferral : public IUnknown
{
    // Call it once, after put_Response: it tells the runtime that the args are final. Until then
    // the page goes on waiting for the resource, so failure paths must reach it too.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// Getters and setters alternate from slot 3 on, after IUnknown's 0 to 2. A setter therefore sits
// in an even slot: put_IsWebMessageEnabled in 6, put_IsBuiltInErrorPageEnabled in 20, which makes
// 21 in all. Set these before the first Navigate, so that the first page already loads under them.
struct ICoreWebView2Settings : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsScriptEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_IsScriptEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsWebMessageEnabled() = 0;
    // Takes a Win32 BOOL, four bytes wide, as all flags here do; a C++ bool behind a BOOL*
    // out-parameter would be overrun by three bytes. With this off, messages posted by the page do
    // not raise WebMessageReceived.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled (BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreDefaultScriptDialogsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_AreDefaultScriptDialogsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsStatusBarEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled (BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreDevToolsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled (BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreDefaultContextMenusEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_AreDefaultContextMenusEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreHostObjectsAllowed() = 0;
    // Governs whether page script can reach objects given to AddHostObjectToScript, whose slot is
    // unused in ICoreWebView2 below.
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed (BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsZoomControlEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled (BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsBuiltInErrorPageEnabled() = 0;
    // When off, a failed navigation shows a blank page instead of the browser's own error page, so
    // NavigationCompleted is where the failure can be seen.
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled (BOOL enabled) = 0;
};

// Describes what the page asked for. The pointer comes from get_Request with a reference of its
// own, to be released apart from the args.
struct ICoreWebView2WebResourceRequest : public IUnknown
{
    // Each call allocates a new string, so read it once and free it once.
    virtual HRESULT STDMETHODCALLTYPE get_Uri (LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Uri() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method (LPWSTR* method) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Method() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Content() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Content() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Headers() = 0;
};

// Carries one intercepted request and takes its answer. To answer later, call GetDeferral inside
// Invoke, keep the args alive with AddRef, then call put_Response and finally Complete. To answer
// at once, put_Response alone is enough.
struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Request (ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Response() = 0;
    // Takes an object made by the environment's CreateWebResourceResponse. If no response is set,
    // the request goes on to the network as usual.
    virtual HRESULT STDMETHODCALLTYPE put_Response (ICoreWebView2WebResourceResponse* response) = 0;
    // Must be called before Invoke returns, because without a deferral the runtime takes the args
    // as they are at that moment.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral (ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ResourceContext() = 0;
};

// Brings what page script sent with window.chrome.webview.postMessage.
struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown
{
    // The URI of the document that posted the message, which is the value to compare when only
    // some pages may talk to the host.
    virtual HRESULT STDMETHODCALLTYPE get_Source (LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_WebMessageAsJson() = 0;
    // Fails when the page posted something other than a string: postMessage("go") can be read
    // here, postMessage({ a: 1 }) cannot. Check the HRESULT before touching the pointer.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString (LPWSTR* message) = 0;
};

// Serves both top-level and frame navigations, since both add_ methods take the same handler type.
// The decision to cancel must be made inside Invoke; these args offer no deferral.
struct ICoreWebView2NavigationStartingEventArgs : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Uri (LPWSTR* uri) = 0;
    // Slot 4 here, but slot 8 in the new-window args: equal names do not make the args types
    // interchangeable.
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated (BOOL* isUserInitiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsRedirected() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_RequestHeaders() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Cancel() = 0;
    // TRUE stops the navigation before it leaves the current page. NavigationCompleted still
    // follows, with get_IsSuccess giving FALSE.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel (BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_NavigationId() = 0;
};

// Reports the end of a navigation, whether it worked or not.
struct ICoreWebView2NavigationCompletedEventArgs : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess (BOOL* isSuccess) = 0;
    // Meaningful when get_IsSuccess gave FALSE. The int receives the runtime's four-byte
    // enumeration value as a plain number.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus (int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_NavigationId() = 0;
};

// Raised when a page asks for another window, for example through window.open or a link with
// target="_blank".
struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Uri (LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_NewWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_NewWindow() = 0;
    // TRUE tells the runtime that the host has dealt with the request. If it stays FALSE and no
    // new window is supplied, the runtime opens a popup window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled (BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Handled() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated (BOOL* isUserInitiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GetDeferral() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_WindowFeatures() = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : public IUnknown
{
    // Only this first-generation getter is declared; it tells which process failed, not why.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind (ProcessFailedKind* kind) = 0;
};

//==============================================================================
// Handlers: implemented by us (see ComHandler.h), called by the runtime.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown
{
    // Check errorCode first: on failure environment is null. The pointer is lent for the call, so
    // AddRef it to keep it after returning.
    virtual HRESULT STDMETHODCALLTYPE Invoke (HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown
{
    // Same rules as for the environment: the controller is null on failure and needs an AddRef to
    // outlive this call.
    virtual HRESULT STDMETHODCALLTYPE Invoke (HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown
{
    // In this and the other event handlers, sender and args belong to the caller. Keep either
    // beyond the call only with an AddRef.
    virtual HRESULT STDMETHODCALLTYPE Invoke (ICoreWebView2* sender,
                                              ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke (ICoreWebView2* sender,
                                              ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke (ICoreWebView2* sender,
                                              ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke (ICoreWebView2* sender,
                                              ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke (ICoreWebView2* sender,
                                              ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke (ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown
{
    // The text is lent for the call and must not be freed, unlike an LPWSTR out-parameter. It is
    // JSON: the script 1 + 2 gives 3, a script yielding the string ok gives "ok" with its quotes,
    // and undefined gives null.
    virtual HRESULT STDMETHODCALLTYPE Invoke (HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown
{
    // Signals that the script is registered; a navigation that must already run it has to wait for
    // this call. The id is lent, like the result text of ExecuteScript.
    virtual HRESULT STDMETHODCALLTYPE Invoke (HRESULT errorCode, LPCWSTR id) = 0;
};

//==============================================================================
struct ICoreWebView2Environment : public IUnknown
{
    // Returns before the controller exists. The HRESULT only says whether the work was started;
    // the controller or its error arrives in the handler, on the calling thread, which must
    // therefore keep pumping messages.
    virtual HRESULT STDMETHODCALLTYPE
        CreateCoreWebView2Controller (HWND parentWindow,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Builds the object for put_Response. Several header lines go into the one headers string,
    // separated by line breaks. The response arrives with a reference that the caller must release
    // even after handing it to put_Response.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse (IStream* content,
                                                                 int statusCode,
                                                                 LPCWSTR reasonPhrase,
                                                                 LPCWSTR headers,
                                                                 ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_BrowserVersionString() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_NewBrowserVersionAvailable() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_NewBrowserVersionAvailable() = 0;
};

// Ties the web view to a parent window: place, visibility and lifetime are handled here, page
// content in ICoreWebView2.
struct ICoreWebView2Controller : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsVisible() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible (BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Bounds() = 0;
    // The RECT is passed by value and is in the parent's client coordinates. It holds edges, not a
    // size: a view 300 wide placed at left 20 has right 320.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds (RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_SetBoundsAndZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_MoveFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ParentWindow() = 0;
    // Moves the view to another window; its bounds are then read against the new parent.
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow (HWND parentWindow) = 0;
    // To be called when the parent moves on screen, because popups and dialogs of the view are
    // placed in screen coordinates and would otherwise stay behind.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts down the web view under this controller, so anything still wanted from it, such as
    // removing handlers, has to come first.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // The view arrives with its own reference, separate from the controller's; both have to be
    // released.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2 (ICoreWebView2** coreWebView2) = 0;
};

// Reached from a controller through QueryInterface with iidController2, never by a plain cast,
// since a runtime older than this interface refuses the query. Inheriting puts its two methods in
// slots 26 and 27, right behind the 26 of the base, so a slot lost there would shift these as
// well.
struct ICoreWebView2Controller2 : public ICoreWebView2Controller
{
    virtual HRESULT STDMETHODCALLTYPE unused_get_DefaultBackgroundColor() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor (Colour backgroundColor) = 0;
};

// The page side of the view: settings, navigation, script and events. Its methods fill slots 3 to
// 60. Each add_ method is followed directly by its remove_, and a handler stays referenced by the
// view until it is removed or the view is closed, so a handler that itself owns the view makes a
// reference cycle.
struct ICoreWebView2 : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Settings (ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source (LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate (LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_NavigateToString() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting (ICoreWebView2NavigationStartingEventHandler* handler,
                                                              EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting (EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted (ICoreWebView2NavigationCompletedEventHandler* handler,
                                                               EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted (EventToken token) = 0;
    // The top-level event does not cover iframes, so a rule about allowed addresses has to be
    // registered here too. The same handler object may serve both, with a second token.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting (ICoreWebView2NavigationStartingEventHandler* handler,
                                                                   EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting (EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed (ICoreWebView2ProcessFailedEventHandler* handler,
                                                         EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed (EventToken token) = 0;
    // The script runs in each document created later, before the page's own scripts, and not in
    // the one already loaded.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated (
        LPCWSTR javaScript,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_RemoveScriptToExecuteOnDocumentCreated() = 0;
    // Runs once in the current document, so its effects vanish with the next navigation.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript (LPCWSTR javaScript,
                                                     ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_CapturePreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_PostWebMessageAsJson() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_PostWebMessageAsString() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived (ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                              EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived (EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_CallDevToolsProtocolMethod() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_BrowserProcessId() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_CanGoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_CanGoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GetDevToolsProtocolEventReceiver() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested (ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                              EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested (EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_DocumentTitle() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_AddHostObjectToScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_RemoveHostObjectFromScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ContainsFullScreenElement() = 0;
    // Registering alone brings no events: at least one AddWebResourceRequestedFilter call must
    // match the request as well.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested (ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                                EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested (EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter (LPCWSTR uri,
                                                                     WebResourceContext resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_RemoveWebResourceRequestedFilter() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_WindowCloseRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_WindowCloseRequested() = 0;
};

//==============================================================================
// WebView2Loader.dll's exports, reached with GetProcAddress.
using CreateEnvironmentWithOptionsFn =
    HRESULT (STDMETHODCALLTYPE*) (PCWSTR browserExecutableFolder,
                                  PCWSTR userDataFolder,
                                  IUnknown* environmentOptions, // ICoreWebView2EnvironmentOptions; we pass none
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using GetAvailableBrowserVersionStringFn = HRESULT (STDMETHODCALLTYPE*) (PCWSTR browserExecutableFolder,
                                                                         LPWSTR* versionInfo);
} // namespace alc::wv2

#pragma GCC diagnostic pop
