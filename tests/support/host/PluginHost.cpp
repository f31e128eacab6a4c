/*
 * Loads a VST 3 bundle through JUCE, plays blocks through it and moves its state in and out. Both
 * constructors end in load(), which leaves either an instance with the transport attached or a
 * load error. prepare() has to come before process(), since it sets the block size limit and the
 * rate the transport advances by. Each way of playing ends in the process() overload that takes a
 * buffer. Siblings hold the same JUCE runtime through a shared pointer, so it lives until the last
 * of them is gone.
 */
#include "support/host/PluginHost.h"

#include <atomic>
#include <cstdlib>

namespace testing_support
{
namespace
{
    juce::JUCEApplicationBase* noApplication() { return nullptr; }

    // Set by the first host and not cleared again, so it outlives the hosts themselves.
    std::atomic<bool> hostRan { false };
} // namespace

ScopedHostJuce::ApplicationMode::ApplicationMode()
{
    // Only the pointer's presence matters: JUCE then sets X up as an app does.
    juce::JUCEApplicationBase::createInstance = &noApplication;
}

// The member order does the work: applicationMode is built before initialiser, so createInstance
// is set by the time JUCE starts.
ScopedHostJuce::ScopedHostJuce() = default;

juce::Optional<juce::AudioPlayHead::PositionInfo> HostTransport::getPosition() const
{
    if (! reportsPosition)
        return {};

    PositionInfo info;
    info.setTimeInSamples (timeInSamples);
    info.setPpqPosition (ppqPosition);
    info.setIsPlaying (playing);
    if (bpm.has_value())
        info.setBpm (*bpm);
    return info;
}

void HostTransport::advance (int numSamples, double sampleRate)
{
    if (! playing)
        return;

    // At 48000 Hz and 120 BPM, 24000 samples are half a second and move ppqPosition on by 24000 /
    // 48000 * 120 / 60 = 1 quarter note. Without a tempo only the sample time moves.
    timeInSamples += numSamples;
    if (bpm.has_value() && sampleRate > 0.0)
        ppqPosition += numSamples / sampleRate * *bpm / 60.0;
}

juce::File PluginHost::builtBundle()
{
    if (const auto* overridden = std::getenv ("ZARNU_VST3_BUNDLE"))
        return juce::File (overridden);
    return juce::File (ZARNU_VST3_BUNDLE_PATH);
}

bool PluginHost::hasRunInThisProcess() { return hostRan; }

PluginHost::PluginHost (const juce::File& bundle) : runtime (std::make_shared<ScopedHostJuce>())
{
    // Set ahead of load(), so a host whose bundle fails to load counts as well: JUCE has started
    // by then.
    hostRan = true;
    load (bundle);
}

// The unused bool only keeps this from being the copy constructor. The runtime is shared; format,
// instance and transport are the sibling's own.
PluginHost::PluginHost (const PluginHost& origin, bool) : runtime (origin.runtime)
{
    load (juce::File (origin.description.fileOrIdentifier));
}

// The instance has to go here, in the body: hostTransport is declared after it and would otherwise
// be destroyed first, while the instance still points to it as its play head.
PluginHost::~PluginHost() { destroyInstance(); }

void PluginHost::destroyInstance()
{
    // The null check lets the destructor call this again after a test has already destroyed the
    // instance.
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}

std::unique_ptr<PluginHost> PluginHost::createSibling() const
{
    return std::unique_ptr<PluginHost> (new PluginHost (*this, true));
}

void PluginHost::load (const juce::File& bundle)
{
    if (! bundle.exists())
    {
        loadError = "no bundle at " + bundle.getFullPathName();
        return;
    }

    juce::OwnedArray<juce::PluginDescription> types;
#if JUCE_WINDOWS
    // JUCE 7's hosting on Windows takes the module file inside a bundle folder.
    const auto module =
        bundle.isDirectory() ? bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName()) : bundle;
    format.findAllTypesForFile (types, module.getFullPathName());
#else
    format.findAllTypesForFile (types, bundle.getFullPathName());
#endif
    if (types.isEmpty())
    {
        loadError = "the bundle offers no plug-in: " + bundle.getFullPathName();
        return;
    }

    // A bundle may offer several plug-ins; the first one found is hosted. The rate and block size
    // passed here are only starting values that prepare() replaces.
    description = *types.getFirst();
    instance = format.createInstanceFromDescription (description, 44100.0, 512, loadError);
    if (instance == nullptr && loadError.isEmpty())
        loadError = "the plug-in could not be created";
    if (instance != nullptr)
    {
        // Keeps the rule that the error is empty exactly when an instance exists.
        loadError.clear();
        instance->setPlayHead (&hostTransport);
    }
}

void PluginHost::prepare (double newSampleRate, int newMaximumBlockSize)
{
    jassert (instance != nullptr);
    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    // JUCE's VST 3 hosting ignores a prepare at the rate it already has, which
    // setting the details first would make this one.
    instance->releaseResources();
    instance->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
}

void PluginHost::setPlayHeadAttached (bool attached) { instance->setPlayHead (attached ? &hostTransport : nullptr); }

juce::AudioBuffer<float> PluginHost::process (const juce::AudioBuffer<float>& input)
{
    jassert (input.getNumSamples() <= maximumBlockSize);
    // Wide enough for the plug-in's inputs, its outputs and the given input, whichever is largest:
    // a mono input to a stereo plug-in gives two channels, the second silent.
    const auto channels = juce::jmax (
        instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), input.getNumChannels());
    juce::AudioBuffer<float> buffer (channels, input.getNumSamples());
    buffer.clear();
    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, input, channel, 0, input.getNumSamples());

    // The plug-in may have written events into this buffer during the last block; they must not
    // come back to it as input.
    midi.clear();
    instance->processBlock (buffer, midi);
    // Moved only after the block, so that the plug-in sees the position of the block's first
    // sample.
    hostTransport.advance (buffer.getNumSamples(), sampleRate);
    return buffer;
}

juce::AudioBuffer<float> PluginHost::process (int numSamples)
{
    juce::AudioBuffer<float> silence (2, numSamples);
    silence.clear();
    return process (silence);
}

void PluginHost::processFor (int totalSamples, const std::vector<int>& blockSizes)
{
    jassert (! blockSizes.empty());
    // The last block is cut to what is left: 1000 samples with sizes 512 and 256 play as 512, 256
    // and 232. The sizes must be positive, or the total would not shrink.
    for (size_t i = 0; totalSamples > 0; ++i)
    {
        const auto size = juce::jmin (totalSamples, blockSizes[i % blockSizes.size()]);
        process (size);
        totalSamples -= size;
    }
}

juce::AudioProcessorParameter* PluginHost::findParameter (const juce::String& name) const
{
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}

juce::MemoryBlock PluginHost::saveHostState()
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void PluginHost::restoreHostState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

// JUCE's host keeps the component's bytes base64-encoded in its own chunk.
juce::MemoryBlock PluginHost::saveComponentState()
{
    // Stays empty when the chunk is not JUCE's binary XML or has no IComponent element.
    juce::MemoryBlock component;
    const auto chunk = saveHostState();
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), static_cast<int> (chunk.getSize())))
        if (auto* encoded = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (encoded->getAllSubText());
    return component;
}

void PluginHost::restoreComponentState (const void* data, size_t size)
{
    // Wraps the bytes the way saveComponentState() unwraps them, so even malformed ones reach the
    // component through the host's normal restore.
    juce::XmlElement chunk ("VST3PluginState");
    chunk.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (chunk, state);
    restoreHostState (state);
}

std::unique_ptr<juce::XmlElement> xmlOfComponentState (const juce::MemoryBlock& state)
{
    // Takes the component's bytes, not the host's chunk, which would parse too but give only the
    // wrapper around them.
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
}
} // namespace testing_support
