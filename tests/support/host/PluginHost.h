#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace testing_support
{
// JUCE for a test host, started the way an application starts it. Without an
// application object JUCE never calls XInitThreads nor installs its X error
// handler, and a bare Xvfb then kills the process over the first unknown atom.
class ScopedHostJuce
{
public:
    ScopedHostJuce();

private:
    struct ApplicationMode
    {
        ApplicationMode();
    };
    ApplicationMode applicationMode;
    juce::ScopedJuceInitialiser_GUI initialiser;
};

// The host's transport as the plug-in's play head sees it, scripted by the test:
// tempo (or none), quarter-note position and playing state, or no position at
// all. Unlike the unit tests' ScriptedPlayHead it always reports the time in
// samples (VST 3 requires it), and while playing advance() moves the position
// on by a block, as a DAW's transport does.
class HostTransport final : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm { 120.0 };
    double ppqPosition = 0.0;
    bool playing = false;
    // False: the host answers without any position.
    bool reportsPosition = true;

    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int numSamples, double sampleRate);

private:
    juce::int64 timeInSamples = 0;
};

// One instance of a VST 3 bundle, hosted through JUCE's VST 3 hosting. Every
// call belongs on the thread that made the host (JUCE's message thread).
class PluginHost
{
public:
    // The bundle this build produced (ZARNU_VST3_BUNDLE in the environment
    // points the tests at another copy).
    static juce::File builtBundle();

    explicit PluginHost (const juce::File& bundle = builtBundle());
    ~PluginHost();

    // True once any PluginHost was made in this process. The module stays
    // mapped, its threads with it, after the last host is gone.
    static bool hasRunInThisProcess();

    // Empty when the bundle loaded; otherwise why it did not.
    const juce::String& getLoadError() const { return loadError; }
    bool isLoaded() const { return instance != nullptr; }

    const juce::PluginDescription& getDescription() const { return description; }
    juce::AudioPluginInstance& getInstance() { return *instance; }

    // Releases and deletes the instance now, as a DAW removing the plug-in
    // does; the host is unusable afterwards.
    void destroyInstance();

    // A second instance from the same module, as a DAW creates for a second
    // track; it shares this host's JUCE and has a transport of its own.
    std::unique_ptr<PluginHost> createSibling() const;

    // As a host does, again for a new rate: released first, then prepared.
    void prepare (double sampleRate, int maximumBlockSize);
    double getSampleRate() const { return sampleRate; }

    HostTransport& transport() { return hostTransport; }
    // Detach or re-attach the transport (a host with no play head).
    void setPlayHeadAttached (bool attached);

    // One block: input (channels beyond it are silent) in, the plug-in's output
    // back. The transport advances by the block afterwards.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input);
    // A block of silence of the given size.
    juce::AudioBuffer<float> process (int numSamples);
    // Blocks of the given sizes in turn, repeated until totalSamples are played.
    void processFor (int totalSamples, const std::vector<int>& blockSizes);

    // The hosted parameter with this name (nullptr when none).
    juce::AudioProcessorParameter* findParameter (const juce::String& name) const;

    // The host's opaque project chunk (what a DAW stores) and back.
    juce::MemoryBlock saveHostState();
    void restoreHostState (const juce::MemoryBlock& state);

    // The plug-in's own state bytes as its component hands them over, and
    // arbitrary bytes handed to it the same way.
    juce::MemoryBlock saveComponentState();
    void restoreComponentState (const void* data, size_t size);

private:
    PluginHost (const PluginHost& origin, bool);
    void load (const juce::File& bundle);

    std::shared_ptr<ScopedHostJuce> runtime;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String loadError;
    HostTransport hostTransport;
    double sampleRate = 0.0;
    int maximumBlockSize = 0;
    juce::MidiBuffer midi;
};

// The plug-in's XML inside a component state (null when it holds none).
std::unique_ptr<juce::XmlElement> xmlOfComponentState (const juce::MemoryBlock& state);
} // namespace testing_support
