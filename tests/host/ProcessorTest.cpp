// The processor as a DAW sees it through the built bundle: identity, buses, the
// volume parameter, the output, and the saved state.
#include "core/BuildInfo.h"
#include "support/host/PluginHost.h"

#include <gmock/gmock.h>

#include <cstdlib>

using testing_support::PluginHost;
using testing_support::xmlOfComponentState;

namespace
{
// White noise in both channels, each sample from -1 up to but not including 1: nextFloat() gives 0
// to just below 1, so 0.75 becomes 0.5. The generator is taken by reference, so each call
// continues its sequence and successive blocks differ.
juce::AudioBuffer<float> noise (int numSamples, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

juce::String homeFolder() { return juce::String (std::getenv ("HOME")); }

juce::String defaultLibraryPath()
{
    // Built from HOME at the time of the call: with HOME=/tmp/h the result is
    // /tmp/h/Music/Kolvane/Library.
    return juce::File (homeFolder()).getChildFile ("Music/Kolvane/Library").getFullPathName();
}

// googletest builds a new fixture for each test, so each starts with its own host. The helpers are
// static and take the host as an argument, so they serve sibling instances as well as the member.
class Bundle : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so the tests can use the
        // instance without checking again that it loaded.
        ASSERT_TRUE (host.isLoaded()) << host.getLoadError();
        host.prepare (48000.0, 512);
    }

    // Every parameter but the bypass switch that JUCE's wrapper adds for hosts.
    static juce::Array<juce::AudioProcessorParameter*> ownParameters (PluginHost& h)
    {
        juce::Array<juce::AudioProcessorParameter*> own;
        // The bypass switch is recognised by pointer, not by name. Should there be none, the
        // comparison is with null and every parameter is kept.
        for (auto* p : h.getInstance().getParameters())
            if (p != h.getInstance().getBypassParameter())
                own.add (p);
        return own;
    }

    // Sets the volume as host automation does and lets the plug-in hear it.
    static void setVolume (PluginHost& h, float normalised)
    {
        auto* volume = h.findParameter ("Volume");
        // A fatal assertion in a helper only leaves the helper. The calling test is marked failed
        // but carries on with the volume unchanged.
        ASSERT_NE (volume, nullptr);
        volume->setValueNotifyingHost (normalised);
        h.process (64);
    }

    // Null when the state holds no XML, so callers assert on the result before they read from it.
    static std::unique_ptr<juce::XmlElement> savedXml (PluginHost& h)
    {
        return xmlOfComponentState (h.saveComponentState());
    }

    // The way back from savedXml: copyXmlToBinary puts JUCE's binary header in front of the text,
    // so XML edited by a test can be given to restoreComponentState.
    static juce::MemoryBlock blobOf (const juce::XmlElement& xml)
    {
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (xml, blob);
        return blob;
    }

    // Siblings made from this host are locals of the tests, so they are destroyed before it.
    PluginHost host;
};
} // namespace

TEST_F (Bundle, DescribesOneStereoEffect)
{
    const auto& d = host.getDescription();
    EXPECT_EQ (d.name, "Zarnu Plugin");
    EXPECT_EQ (d.manufacturerName, "Zarnu");
    EXPECT_EQ (d.version, alc::build::pluginVersion);
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto& plugin = host.getInstance();
    EXPECT_EQ (plugin.getName(), "Zarnu Plugin");
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);

    // Fatal, because the bus pointers fetched next are dereferenced without a null check.
    ASSERT_EQ (plugin.getBusCount (true), 1);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    const auto* input = plugin.getBus (true, 0);
    const auto* output = plugin.getBus (false, 0);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_TRUE (output->isEnabled());
}

TEST_F (Bundle, HasOneLinearVolumeParameterOnAHundredthGrid)
{
    const auto own = ownParameters (host);
    // Fatal, because own[0] of an empty array would be a null pointer.
    ASSERT_EQ (own.size(), 1);
    EXPECT_EQ (own[0]->getName (64), "Volume");
    EXPECT_NEAR (own[0]->getDefaultValue(), 0.8f, 1.0e-6f);
    EXPECT_NEAR (own[0]->getValue(), 0.8f, 1.0e-6f);

    // The normalised value is the plain one (0..1, linear) snapped to 0.01.
    struct Case
    {
        float normalised;
        double saved;
    };
    // 0.123 is 12.3 steps of 0.01 and rounds down to 0.12; 0.456 rounds up to 0.46; 0.996 rounds
    // up to the very top of the range. The cases share one host, so each value also has to replace
    // the one before.
    for (const auto c : { Case { 0.123f, 0.12 },
                          Case { 0.456f, 0.46 },
                          Case { 0.996f, 1.0 },
                          Case { 1.0f, 1.0 },
                          Case { 0.0f, 0.0 },
                          Case { 0.5f, 0.5 } })
    {
        setVolume (host, c.normalised);
        auto xml = savedXml (host);
        ASSERT_NE (xml, nullptr);
        const auto* param = xml->getChildByAttribute ("id", "volume");
        ASSERT_NE (param, nullptr);
        // The fallback of -1 lies outside the range, so a missing attribute cannot pass for the
        // saved 0.0 of the zero case.
        EXPECT_NEAR (param->getDoubleAttribute ("value", -1.0), c.saved, 1.0e-6) << "set to " << c.normalised;
    }
}

TEST_F (Bundle, NeverPassesItsInputThrough)
{
    juce::Random random (42);
    for (const auto playing : { false, true })
    {
        host.transport().playing = playing;
        host.transport().bpm = 128.0;
        // No block exceeds the 512 samples given to prepare. The sizes change from call to call
        // and include odd ones and a single sample.
        for (const auto size : { 512, 1, 37, 256, 511, 64 })
        {
            const auto output = host.process (noise (size, random));
            ASSERT_EQ (output.getNumChannels(), 2);
            // The magnitude is the largest absolute sample in the block, so exactly zero means
            // that every sample is silent.
            EXPECT_EQ (output.getMagnitude (0, 0, size), 0.0f)
                << "left, block of " << size << (playing ? ", playing" : ", stopped");
            EXPECT_EQ (output.getMagnitude (1, 0, size), 0.0f)
                << "right, block of " << size << (playing ? ", playing" : ", stopped");
        }
    }
}

TEST_F (Bundle, SavesVolumeAndLibraryFolderAsKolvaneStateXml)
{
    setVolume (host, 0.37f);
    const auto xml = savedXml (host);
    ASSERT_NE (xml, nullptr) << "the state holds no XML";

    EXPECT_EQ (xml->getTagName(), "KolvaneState");
    // The exact counts of attributes and children make any addition to the saved state fail here
    // until this test is updated.
    ASSERT_EQ (xml->getNumAttributes(), 1) << xml->toString();
    EXPECT_EQ (xml->getStringAttribute ("libraryPath"), defaultLibraryPath());

    ASSERT_EQ (xml->getNumChildElements(), 1) << xml->toString();
    const auto* param = xml->getFirstChildElement();
    EXPECT_EQ (param->getTagName(), "PARAM");
    EXPECT_EQ (param->getStringAttribute ("id"), "volume");
    EXPECT_NEAR (param->getDoubleAttribute ("value", -1.0), 0.37, 1.0e-6);
}

TEST_F (Bundle, ASecondInstanceRestoresTheProject)
{
    setVolume (host, 0.37f);
    const auto project = host.saveHostState();

    auto second = host.createSibling();
    ASSERT_TRUE (second->isLoaded()) << second->getLoadError();
    // Another sample rate and block size than the first instance, so the restored state must not
    // depend on either.
    second->prepare (44100.0, 256);
    second->restoreHostState (project);

    const auto* volume = second->findParameter ("Volume");
    ASSERT_NE (volume, nullptr);
    EXPECT_NEAR (volume->getValue(), 0.37f, 1.0e-6f);
    const auto original = savedXml (host);
    const auto restored = savedXml (*second);
    ASSERT_NE (restored, nullptr);
    // With false the order of attributes counts too. A null original compares as not equivalent,
    // so it fails here as well.
    EXPECT_TRUE (restored->isEquivalentTo (original.get(), false)) << restored->toString();
}

TEST_F (Bundle, TakesTheLibraryFolderFromTheStateUnlessItIsMissingOrEmpty)
{
    const auto other = homeFolder() + "/Elsewhere/My Library";
    const auto saved = savedXml (host);
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (saved->getChildByAttribute ("id", "volume"), nullptr) << saved->toString();

    struct Case
    {
        const char* name;
        // Tells two cases apart: nullopt removes the attribute, while an empty string leaves it
        // present without a value.
        std::optional<juce::String> libraryPath;
        juce::String expected;
    };
    for (const auto& c : { Case { "another folder", other, other },
                           Case { "an empty path", juce::String(), defaultLibraryPath() },
                           Case { "no path", std::nullopt, defaultLibraryPath() } })
    {
        // A new instance for each case, so a folder restored by the previous one cannot be
        // mistaken for this one's result.
        auto instance = host.createSibling();
        instance->prepare (48000.0, 512);

        // A deep copy, so the edits below leave the saved state intact for the next case.
        juce::XmlElement state (*saved);
        // Differs from the default of 0.8, which shows that the rest of the state was applied even
        // when the folder falls back to the default.
        state.getChildByAttribute ("id", "volume")->setAttribute ("value", 0.25);
        if (c.libraryPath.has_value())
            state.setAttribute ("libraryPath", *c.libraryPath);
        else
            state.removeAttribute ("libraryPath");

        const auto blob = blobOf (state);
        instance->restoreComponentState (blob.getData(), blob.getSize());
        instance->process (64);

        const auto after = savedXml (*instance);
        ASSERT_NE (after, nullptr) << c.name;
        EXPECT_EQ (after->getStringAttribute ("libraryPath"), c.expected) << c.name;
        const auto* param = after->getChildByAttribute ("id", "volume");
        ASSERT_NE (param, nullptr) << c.name;
        EXPECT_NEAR (param->getDoubleAttribute ("value"), 0.25, 1.0e-6) << c.name;
    }
}

TEST_F (Bundle, IgnoresStateItCannotRead)
{
    // A project with a volume and a library folder of its own first.
    auto state = savedXml (host);
    ASSERT_NE (state, nullptr);
    ASSERT_NE (state->getChildByAttribute ("id", "volume"), nullptr) << state->toString();
    state->setAttribute ("libraryPath", homeFolder() + "/Projects/Library");
    state->getChildByAttribute ("id", "volume")->setAttribute ("value", 0.37);
    const auto good = blobOf (*state);
    host.restoreComponentState (good.getData(), good.getSize());
    const auto before = savedXml (host);
    ASSERT_NE (before, nullptr);
    // Without proof that the good state took hold, finding it unchanged later would mean nothing.
    ASSERT_EQ (before->getStringAttribute ("libraryPath"), homeFolder() + "/Projects/Library");

    juce::MemoryBlock random (300);
    juce::Random generator (7);
    generator.fillBitsRandomly (random.getData(), random.getSize());

    // The framework's binary header (magic number, text length) around text
    // that is not well-formed XML.
    juce::MemoryBlock brokenXml;
    {
        // The tag is cut off before its end. The volume of 0.9 and the other folder differ from
        // the good state, so even a partial read would show.
        const auto text = juce::String ("<KolvaneState libraryPath=\"/nowhere\"><PARAM id=\"volume\" value=\"0.9\"");
        // The stream brings the block to its final size when it is destroyed, so brokenXml is
        // complete only after this scope closes.
        juce::MemoryOutputStream out (brokenXml, false);
        out.writeInt (0x21324356);
        // The length leaves out the terminating zero byte written last.
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
    }

    const auto plainText = juce::String ("<KolvaneState libraryPath=\"/nowhere\"/>");
    const auto* volume = host.findParameter ("Volume");
    ASSERT_NE (volume, nullptr);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    // All cases run on the same host and are compared with the same earlier state, so a change let
    // in by one blob also fails the cases after it.
    for (const auto& c : { Case { "random bytes", random },
                           Case { "no bytes", juce::MemoryBlock() },
                           Case { "malformed XML", brokenXml },
                           Case { "XML text without the binary header",
                                  juce::MemoryBlock (plainText.toRawUTF8(), plainText.getNumBytesAsUTF8()) } })
    {
        host.restoreComponentState (c.blob.getData(), c.blob.getSize());
        host.process (64);
        const auto after = savedXml (host);
        ASSERT_NE (after, nullptr) << c.name;
        EXPECT_TRUE (after->isEquivalentTo (before.get(), false)) << c.name << ": " << after->toString();
        // Checks the live parameter as well, since the comparison above covers only what is saved.
        EXPECT_NEAR (volume->getValue(), 0.37f, 1.0e-6f) << c.name;
    }
}
