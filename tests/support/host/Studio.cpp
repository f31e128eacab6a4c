/*
 * Feeds a plug-in audio block by block and measures what came out. A step notes the transport and
 * the recording's length, processes one block, appends its first channel to left and then runs the
 * message loop. The play functions repeat that step, while the idle ones run messages alone, so
 * the recording does not grow. The measuring functions read left and blocks afterwards, and their
 * positions are sample indexes into the recording that must lie within it.
 */
#include "support/host/Studio.h"

#include "support/RenderGenerator.h"
#include "support/host/HostSession.h"

#include <algorithm>
#include <cmath>

namespace testing_support
{
Studio::Studio (PluginHost& h, double sampleRate, int samplesPerBlock)
    : host (h), rate (sampleRate), blockSize (samplesPerBlock)
{
}

void Studio::step()
{
    auto& transport = host.transport();
    // Noted before process(), so that start is the index the block's first sample will get in left
    // and the position is the one the block begins at. A transport without a tempo counts as 120
    // bpm.
    blocks.push_back (
        { (juce::int64) left.size(), transport.ppqPosition, transport.bpm.value_or (120.0), transport.playing });
    const auto out = host.process (blockSize);
    const auto* data = out.getReadPointer (0);
    for (int i = 0; i < out.getNumSamples(); ++i)
        loudest = std::max (loudest, std::abs (data[i]));
    left.insert (left.end(), data, data + out.getNumSamples());
    // A block of 512 samples at 48 kHz lasts 10.7 ms; 8 ms of messages leave the rest for the
    // processing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (8);
}

void Studio::playFor (double seconds)
{
    // Rounded up to whole blocks: one second at 48 kHz in blocks of 512 is 93.75, so 94 steps run.
    for (auto blocksLeft = (int) std::ceil (seconds * rate / blockSize); blocksLeft > 0; --blocksLeft)
        step();
}

bool Studio::playUntil (const std::function<bool()>& done, double timeoutSeconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    while (! done())
    {
        // The time is looked at only after done() has failed, so a condition met by the last step
        // still counts.
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        step();
    }
    return true;
}

bool Studio::playUntilLogged (const std::string& text, double timeoutSeconds, size_t since)
{
    return playUntil ([&] { return homeLogText().find (text, since) != std::string::npos; }, timeoutSeconds);
}

bool Studio::idleUntil (const std::function<bool()>& done, double timeoutSeconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

void Studio::idleFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    // The extra second keeps idleUntil's own time-out behind the end asked for.
    idleUntil ([end] { return juce::Time::getMillisecondCounterHiRes() > end; }, seconds + 1.0);
}

std::vector<juce::int64> Studio::hostBeats (juce::int64 from, juce::int64 to) const
{
    std::vector<juce::int64> beats;
    for (const auto& b : blocks)
    {
        // Only blocks that lie wholly inside the range count; one that straddles either end is
        // left out with its beats.
        if (! b.playing || b.start < from || b.start + blockSize > to)
            continue;
        const auto beatsPerSample = b.bpm / 60.0 / rate;
        // Both ends shift by the same tiny amount, so a beat that rounding puts just beside a
        // block border goes to the later block. Example: at 120 bpm and 48 kHz a beat is 24000
        // samples, so a block starting at 3.99 has beat 4 at its sample 240.
        for (auto k = std::ceil (b.ppq - 1.0e-9); k < b.ppq + blockSize * beatsPerSample - 1.0e-9; k += 1.0)
            beats.push_back (b.start + (juce::int64) std::llround ((k - b.ppq) / beatsPerSample));
    }
    return beats;
}

std::vector<juce::int64> Studio::clicks (juce::int64 from, juce::int64 to) const
{
    auto found = findClicks (left.data() + from, to - from, 0.3f);
    // The search saw only the slice, so its positions count from `from`.
    for (auto& at : found)
        at += from;
    return found;
}

double Studio::toneLevel (juce::int64 start, int length, double hz, double atRate) const
{
    const auto w = 2.0 * juce::MathConstants<double>::pi * hz / (atRate > 0.0 ? atRate : rate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto s = (double) left[(size_t) (start + i)] + 2.0 * std::cos (w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // A sine of amplitude A over whole cycles gives a magnitude of A * length / 2, which the last
    // line turns back into A. Rounding can leave the power slightly below zero, where the root
    // would be NaN.
    const auto power = s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2;
    return 2.0 * std::sqrt (std::max (power, 0.0)) / length;
}

float Studio::peak (juce::int64 start, int length) const
{
    // Compared by magnitude, but returned with its sign: 0.5 and -0.8 give -0.8. The window must
    // hold at least one sample.
    return *std::max_element (left.begin() + start,
                              left.begin() + start + length,
                              [] (float a, float b) { return std::abs (a) < std::abs (b); });
}

double Studio::rms (juce::int64 start, int length) const
{
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += (double) left[(size_t) (start + i)] * (double) left[(size_t) (start + i)];
    return std::sqrt (sum / length);
}

juce::int64 Studio::firstSound (juce::int64 from) const
{
    // Anything up to 0.0001 (-80 dB of full scale) passes for silence.
    for (auto i = from; i < now(); ++i)
        if (std::abs (left[(size_t) i]) > 1.0e-4f)
            return i;
    return -1;
}
} // namespace testing_support
