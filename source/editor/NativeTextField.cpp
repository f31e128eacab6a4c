#include "editor/NativeTextField.h"

namespace alc
{
namespace
{
    // The field keeps these on every platform; only where it lives differs.
    constexpr bool needsOwnWindow =
#if JUCE_LINUX || JUCE_BSD
        true;
#else
        false;
#endif
} // namespace

NativeTextField::NativeTextField() : juce::TextEditor ("nativeEmailInput")
{
    setPasswordCharacter (0);
    setMultiLine (false, false);
    setReturnKeyStartsNewLine (false);
    setScrollbarsShown (false);
    setColour (backgroundColourId, juce::Colour (0xFF1A1A1Cu));
    setColour (textColourId, juce::Colour (0xFFEDECECu));
    setColour (outlineColourId, juce::Colour (0xFF3A3A3Cu));
    setColour (focusedOutlineColourId, juce::Colour (0xFF9DDDF0u));
    setColour (highlightColourId, juce::Colour (0xFF9DDDF0u).withAlpha (0.3f));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xFFEDECECu));
    setFont (juce::Font (14.0f));
    setJustification (juce::Justification::centredLeft);

    onTextChange = [this]
    {
        if (onTextChanged)
            onTextChanged (getText());
    };
    onReturnKey = [this]
    {
        const auto text = getText();
        if (onSubmit)
            onSubmit (text);
        hide();
    };
    onFocusLost = [this] { hide(); };
}

NativeTextField::~NativeTextField()
{
    if (isOnDesktop())
        removeFromDesktop();
}

void NativeTextField::attachTo (juce::Component& editor)
{
    if constexpr (needsOwnWindow)
    {
        if (editor.getPeer() != nullptr)
        {
            // A field that is already a window is kept as it is. Otherwise it may still be a child
            // from a call made before the editor had a peer, and leaves that parent first.
            if (! isOnDesktop())
            {
                if (auto* parent = getParentComponent())
                    parent->removeChildComponent (this);
                addToDesktop (juce::ComponentPeer::windowIsTemporary);
            }
            return;
        }
    }

    // No native window to stack over (or no need): an ordinary child.
    if (isOnDesktop())
        removeFromDesktop();
    // Added without being made visible, so it does not appear before showOver has set its bounds
    // and text.
    if (getParentComponent() != &editor)
        editor.addChildComponent (this);
}

void NativeTextField::showOver (juce::Component& editor, juce::Rectangle<int> area, const juce::String& text)
{
    attachTo (editor);
    const auto inside = fieldBoundsWithin (area, editor.getLocalBounds());
    setBounds (isOnDesktop() ? editor.localAreaToGlobal (inside) : inside);
    setText (text.substring (0, maxTextLength), false);
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

juce::Rectangle<int> fieldBoundsWithin (juce::Rectangle<int> asked, juce::Rectangle<int> window)
{
    // In 64 bits: x + width of the page's integers may overflow an int.
    const auto limit = [] (juce::int64 value, juce::int64 low, juce::int64 high)
    { return static_cast<int> (juce::jlimit (low, juce::jmax (low, high), value)); };

    const auto width = juce::jmax (1, window.getWidth());
    const auto height = juce::jmax (1, window.getHeight());
    const auto x = limit ((juce::int64) asked.getX() - window.getX(), 0, width - 1);
    const auto y = limit ((juce::int64) asked.getY() - window.getY(), 0, height - 1);
    return { window.getX() + x,
             window.getY() + y,
             limit (asked.getWidth(), 1, width - x),
             limit (asked.getHeight(), 1, height - y) };
}

void NativeTextField::hide()
{
    // Makes a repeated call harmless, such as one from onFocusLost after Return has hidden the
    // field.
    if (isVisible())
        setVisible (false);
}
} // namespace alc
