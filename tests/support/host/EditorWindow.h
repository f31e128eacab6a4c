#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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

    juce::AudioProcessorEditor& getEditor() { return *editor; }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace testing_support
