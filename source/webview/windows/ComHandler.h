#pragma once

#include "webview/windows/WebView2Interfaces.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace alc::wv2
{
// Owns one reference to a COM object: released when this goes, AddRef'ed
// when copied.
template <typename Interface>
class ComRef
{
public:
    ComRef() = default;
    ComRef (const ComRef& other) : object (other.object) { addRef(); }
    ComRef (ComRef&& other) noexcept : object (std::exchange (other.object, nullptr)) {}
    ComRef& operator= (ComRef other) noexcept
    {
        std::swap (object, other.object);
        return *this;
    }
    ~ComRef() { reset(); }

    // Takes over a reference the caller already holds (an out-parameter's).
    static ComRef adopt (Interface* owned)
    {
        ComRef ref;
        ref.object = owned;
        return ref;
    }

    // Adds a reference of our own to a pointer we were only lent.
    static ComRef share (Interface* lent)
    {
        ComRef ref;
        ref.object = lent;
        ref.addRef();
        return ref;
    }

    void reset()
    {
        if (auto* o = std::exchange (object, nullptr))
            o->Release();
    }

    // For an out-parameter: drops what is held first.
    Interface** put()
    {
        reset();
        return &object;
    }

    Interface* get() const noexcept { return object; }
    Interface* operator->() const noexcept { return object; }
    explicit operator bool() const noexcept { return object != nullptr; }
    bool operator== (std::nullptr_t) const noexcept { return object == nullptr; }
    bool operator!= (std::nullptr_t) const noexcept { return object != nullptr; }

private:
    void addRef()
    {
        if (object != nullptr)
            object->AddRef();
    }

    Interface* object = nullptr;
};

// Deleted only by its own Release(), like every COM object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A completion or event handler the runtime calls back: forwards Invoke to a
// function. It answers QueryInterface for IUnknown and its own interface
// only, and deletes itself when the runtime (and we) let go of it. The
// function runs on the thread that registered the handler (WebView2 calls
// back on its UI thread, our message thread).
template <typename Interface, typename... Args>
class ComHandler final : public Interface
{
public:
    using Function = std::function<HRESULT (Args...)>;

    static ComRef<Interface> create (const GUID& iid, Function fn)
    {
        return ComRef<Interface>::adopt (new ComHandler (iid, std::move (fn)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;

        if (IsEqualIID (riid, IID_IUnknown) || IsEqualIID (riid, interfaceId))
        {
            AddRef();
            *out = static_cast<Interface*> (this);
            return S_OK;
        }

        *out = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Invoke (Args... args) override { return function (args...); }

private:
    ComHandler (const GUID& iid, Function fn) : interfaceId (iid), function (std::move (fn)) {}
    ~ComHandler() = default;

    const GUID interfaceId;
    Function function;
    std::atomic<ULONG> references { 1 };
};
#pragma GCC diagnostic pop

// A string the runtime handed us (an LPWSTR out-parameter), freed here.
class CoString
{
public:
    CoString() = default;
    CoString (const CoString&) = delete;
    CoString& operator= (const CoString&) = delete;
    ~CoString() { CoTaskMemFree (text); }

    LPWSTR* put()
    {
        CoTaskMemFree (std::exchange (text, nullptr));
        return &text;
    }

    const wchar_t* get() const noexcept { return text; }

private:
    LPWSTR text = nullptr;
};
} // namespace alc::wv2
