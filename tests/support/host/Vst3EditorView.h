#pragma once

#include "support/host/Vst3Sdk.h"

struct _XDisplay;

namespace testing_support
{
class Vst3Instance;

// An instance's editor as a DAW shows it: the controller's view, attached to a
// top-level X window of the host's own and given a frame whose run loop is the
// one the host shares between all views. Destroying it removes the view and
// its window, as closing a plug-in window does.
// (COM interfaces have no virtual destructor; they are released, not deleted.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Vst3EditorView final : public Steinberg::IPlugFrame
{
public:
    Vst3EditorView (Vst3Instance& instance, _XDisplay* display, Steinberg::Linux::IRunLoop& runLoop);
    virtual ~Vst3EditorView();

    // Whether the plug-in made a view and took the window.
    bool isAttached() const { return attached; }

    // Steinberg::IPlugFrame: the host follows the size the plug-in asks for.
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    // The frame belongs to the view's owner: the plug-in's references are not counted.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    _XDisplay* display;
    Steinberg::Linux::IRunLoop& runLoop;
    Steinberg::IPlugView* view = nullptr;
    unsigned long window = 0; // an X Window
    bool attached = false;

    Vst3EditorView (const Vst3EditorView&) = delete;
    Vst3EditorView& operator= (const Vst3EditorView&) = delete;
};
#pragma GCC diagnostic pop
} // namespace testing_support
