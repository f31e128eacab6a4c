#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The catalogue service's base address (scheme, host, optional port, no
// trailing slash), fixed when the plug-in is built. Builds with the tests let
// the environment variable ZARNU_CATALOGUE_URL replace it, so that a test can
// point the bundle at its own service.
juce::String catalogueBaseUrl();
} // namespace alc
