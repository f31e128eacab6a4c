#pragma once

#include <string>

namespace testing_support
{
// Points HOME and the XDG folders at a fresh folder for this test process, so
// nothing a test does touches the real user's files. Call before JUCE starts.
// Returns the folder; it is removed at exit unless ZARNU_KEEP_TEST_HOME is set.
std::string isolateHome();

// The folder isolateHome() made.
const std::string& temporaryHome();
} // namespace testing_support
