#include "plugin/KolvaneProcessor.h"

#include "core/BuildInfo.h"
#include "core/Defaults.h"
#include "core/Paths.h"
#include "diagnostics/DiagnosticLog.h"
#include "editor/KolvaneEditor.h"
#include "platform/HostVersion.h"
#include "platform/ProcessId.h"
#include "plugin/InstallIdentity.h"
#include "plugin/SeederThread.h"
#include "plugin/SystemInfo.h"
#include "renders/RenderCache.h"
#include "telemetry/TelemetryClient.h"

#include <chrono>
#include <cmath>

namespace
{
constexpr const char* volumeId = "volume";

// Block times in nanoseconds: JUCE's high-resolution ticks count whole
// microseconds, which reads a short block at a high rate as taking no time.
juce::int64 steadyNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int minimumPreviewBpm = 60;
constexpr int maximumPreviewBpm = 180;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { volumeId, 1 },
                                                             "Volume",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f, 1.0f),
                                                             alc::defaultVolume));
    return layout;
}

} // namespace

KolvaneProcessor::KolvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "KolvaneState", createParameterLayout()),
      volumeRelay (*parameters.getParameter (volumeId))
{
    // The first line of the process creates the log here, never on the audio thread.
    alc::DiagnosticLog::instance();

    // From here on the engine hears of every change through the listener,
    // and keeps its gain across prepare and release.
    parameters.addParameterListener (volumeId, this);
    engine.setVolume (*parameters.getRawParameterValue (volumeId));

    sessionId = juce::Uuid().toString();
    installId = alc::loadInstallId();

    hostVersion = alc::hostVersionText (alc::readHostVersion());

    alc::TelemetryClient::emitPluginScannedAsync (installId,
                                                  sessionId,
                                                  alc::build::pluginVersion,
                                                  juce::SystemStats::getOperatingSystemName(),
                                                  alc::build::architecture,
                                                  hostVersion,
                                                  alc::currentProcessId());
    alc::TelemetryClient::emitInstallerLogAsync (installId, alc::build::pluginVersion, alc::build::platform);

    libraryProvider = std::make_unique<alc::LocalContentProvider> (
        alc::paths::defaultLibraryFolder().getFullPathName().toStdString());

    startSeeder();
}

KolvaneProcessor::~KolvaneProcessor()
{
    keptPage.reset();

    if (seeder != nullptr)
    {
        seeder->cancelAndWait (5000);
        seeder.reset();
    }
    parameters.removeParameterListener (volumeId, this);
}

void KolvaneProcessor::startSeeder()
{
    // Taken before the thread is created, so the seeding log also shows how long the thread took
    // to get going.
    const auto startReferenceMs = juce::Time::getMillisecondCounterHiRes();
    seeder = std::make_unique<SeederThread> (&seedingComplete, &cancelSeeding, startReferenceMs);
    seeder->startThread (juce::Thread::Priority::low);
}

const juce::String KolvaneProcessor::getName() const { return alc::build::pluginName; }

void KolvaneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Renders fetched from now on are kept converted for this rate.
    alc::RenderCache::shared()->setTargetRate (sampleRate);

    const bool previewWasPlaying =
        previewPlayingAtRelease.exchange (false) || (engine.isPlaying() && ! engine.isStopping());

    // A new stream's first slow block is worth its line, however recent the last.
    lastPerfLogTicks = 0;

    // At a new rate the playing render is let go; the normal reload converts
    // it again from the render cache and starts it again.
    if (engine.prepare (sampleRate, samplesPerBlock) && previewWasPlaying)
        previewController.requestReload (currentHostBpm.load (std::memory_order_relaxed));
}

void KolvaneProcessor::releaseResources()
{
    previewPlayingAtRelease = engine.isPlaying() && ! engine.isStopping();
    engine.release();
}

void KolvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto startTicks = steadyNanoseconds();

    auto* hostPlayHead = getPlayHead();
    bool tempoFromHost = false;
    if (hostPlayHead != nullptr)
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
            {
                hostBpm = *bpm;
                tempoFromHost = true;
            }

    if (! tempoFromHost && wrapperType == wrapperType_Standalone)
        hostBpm = standaloneTempo.load (std::memory_order_relaxed);

    if (! buffer.hasBeenCleared())
        buffer.clear();

    engine.renderBlock (buffer, hostPlayHead, hostBpm);

    // A render converted for a rate the host left just before it arrived.
    if (engine.takeReloadWanted())
        previewController.requestReload (currentHostBpm.load (std::memory_order_relaxed));

    notifyTempoChange (hostBpm);
    logSlowBlock (startTicks, buffer.getNumSamples());
}

void KolvaneProcessor::notifyTempoChange (double tempo)
{
    const auto rounded = (int) std::lround (tempo);
    const auto previous = currentHostBpm.load (std::memory_order_relaxed);
    if (rounded == previous)
        return;

    const bool inRange = rounded >= minimumPreviewBpm && rounded <= maximumPreviewBpm;
    const bool wasPlaying = engine.isPlaying();
    alc::diagLog ("[BPM] processBlock: host %d -> %d, inRange=%d, wasPlaying=%d",
                  previous,
                  rounded,
                  inRange ? 1 : 0,
                  wasPlaying ? 1 : 0);
    currentHostBpm.store (rounded, std::memory_order_relaxed);
    // The page shows the host's tempo even where previews cannot follow it.
    previewController.notifyHostBpm (rounded);

    if (inRange)
    {
        if (wasPlaying)
            previewController.requestReload (rounded);
    }
    else
    {
        previewController.flagBpmOutOfRange();
        if (wasPlaying)
            engine.requestStop();
    }
}

void KolvaneProcessor::logSlowBlock (juce::int64 startTicks, int numSamples)
{
    const auto rate = getSampleRate();
    if (rate <= 0.0)
        return;

    const auto now = steadyNanoseconds();
    const auto elapsed = static_cast<double> (now - startTicks) * 1.0e-9;
    const auto budget = numSamples / rate;
    constexpr juce::int64 ticksPerSecond = 1'000'000'000;

    if (elapsed > budget * 0.7 && now - lastPerfLogTicks > 2 * ticksPerSecond)
    {
        lastPerfLogTicks = now;
        alc::diagLog ("[PERF] processBlock %.0fus / budget %.0fus (%.0f%%) samples=%d sr=%.0f",
                      elapsed * 1.0e6,
                      budget * 1.0e6,
                      elapsed / budget * 100.0,
                      numSamples,
                      rate);
    }
}

juce::AudioProcessorEditor* KolvaneProcessor::createEditor() { return new KolvaneEditor (*this, *this); }

void KolvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    // The path goes into the copy, so saving does not alter the live parameter tree.
    tree.setProperty ("libraryPath", juce::String (libraryProvider->getRootPath()), nullptr);
    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void KolvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // A restored volume reaches the engine and the page through parameterChanged.
    parameters.replaceState (tree);

    const auto saved = tree.getProperty ("libraryPath").toString().toStdString();
    if (! saved.empty() && saved != libraryProvider->getRootPath())
        libraryProvider = std::make_unique<alc::LocalContentProvider> (saved);
}

void KolvaneProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // On the audio thread for host automation: an atomic store and a count.
    if (parameterID == volumeId)
    {
        engine.setVolume (newValue);
        volumeRelay.noteChanged();
    }
}

void KolvaneProcessor::setVolumeFromPage (float volume) { volumeRelay.setFromPage (volume); }

void KolvaneProcessor::setStandaloneTempo (int bpm)
{
    if (wrapperType == wrapperType_Standalone)
        standaloneTempo.store (juce::jlimit (minimumPreviewBpm, maximumPreviewBpm, bpm), std::memory_order_relaxed);
}

juce::var KolvaneProcessor::buildPersistedState() const
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("at", settings.accessToken);
    state->setProperty ("rt", settings.refreshToken);
    state->setProperty ("filterState", settings.filterStateJson);
    state->setProperty ("currentTrackId", previewController.currentTrackId);
    // True only while it sounds: a preview whose host calls no blocks does
    // not play, whatever the poll has yet to notice.
    state->setProperty ("isPlaying", engine.isPlaying() && engine.isProcessing (juce::Time::getMillisecondCounter()));
    // Only the Standalone offers its own tempo; the page shows its control then.
    if (wrapperType == wrapperType_Standalone)
        state->setProperty ("standaloneTempo", standaloneTempo.load (std::memory_order_relaxed));
    // Read when the page loads, later than its initial state: a tempo the
    // host reported meanwhile (one outside the range too) shows at once.
    state->setProperty ("currentHostBpm", currentHostBpm.load (std::memory_order_relaxed));
    return juce::var (state);
}

juce::var KolvaneProcessor::buildSystemInfo() const { return alc::buildSystemInfo (sessionId, installId); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KolvaneProcessor(); }
