/*
 * Builds the whole processor under JUCE's GUI initialiser and checks its name.
 */
#include "plugin/KolvaneProcessor.h"
#include <gtest/gtest.h>

TEST (Processor, HasItsName)
{
    juce::ScopedJuceInitialiser_GUI juce;
    KolvaneProcessor p;
    EXPECT_EQ (p.getName(), "Zarnu Plugin");
}
