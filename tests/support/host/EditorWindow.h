#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace testing_support
{
// What a DAW gives a plug-in's editor: a top-level window of the host's own
// holding it, resized with it. JUCE's hosted editor must sit inside such a
// window; put on the desktop by itself, its embedding breaks on a second use.
class EditorWindow final : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editorToShow) : editor (editorToShow)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~EditorWindow() override { editor.reset(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            setSize (child->getWidth(), child->getHeight());
    }

    // Keys that reach the host's window, where a DAW would take them as its
    // shortcuts: forwarded by the plug-in, or typed while it has no keyboard.
    bool keyPressed (const juce::KeyPress& key) override
    {
        keysReceived.push_back (key.getKeyCode());
        return false;
    }

    juce::AudioProcessorEditor& getEditor() { return *editor; }

    std::vector<int> keysReceived;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace testing_support
