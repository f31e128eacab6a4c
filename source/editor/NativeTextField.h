#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace alc
{
// A native single-line text field that the page places over one of its own
// fields, for text the page cannot take itself. One field serves every
// request: a new request moves and refills it.
//
// On Linux the web view is a foreign X window embedded in the editor, which
// no JUCE component can paint over, so the field is a borderless child
// window of the editor's own window, stacked above the web view.
class NativeTextField final : public juce::TextEditor
{
public:
    NativeTextField();
    ~NativeTextField() override;

    // The text after every change by the user, and at Return (after which
    // the field hides itself). Loss of focus hides it without either.
    std::function<void (const juce::String& text)> onTextChanged;
    std::function<void (const juce::String& text)> onSubmit;

    // At most this many characters of the page's text go into the field.
    static constexpr int maxTextLength = 4096;

    // Shows the field over `area` in the editor's coordinates, kept inside
    // the editor (fieldBoundsWithin), holding `text` (without a change
    // notification) and gives it keyboard focus.
    void showOver (juce::Component& editor, juce::Rectangle<int> area, const juce::String& text);

    void hide();

private:
    void attachTo (juce::Component& editor);

    JUCE_DECLARE_NON_COPYABLE (NativeTextField)
};

// The page's rectangle kept to what the window can hold: moved inside it and
// cut to its size, at least one pixel each way. The page may send any
// integers; a field the size of 2^31 pixels would have the renderer allocate
// an image that large.
juce::Rectangle<int> fieldBoundsWithin (juce::Rectangle<int> asked, juce::Rectangle<int> window);
} // namespace alc
