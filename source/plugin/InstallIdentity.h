#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// ~/Music/Kolvane/plugin-install-id.txt: the id as 36 characters, no line end.
juce::File installIdFile();

// The persistent install id (dashed lower-case UUID, 36 characters). A valid
// file is only read; a missing or invalid one is replaced by a new id. When
// the file cannot be written the new id holds for this instance only.
// Never empty; never throws.
juce::String loadInstallId();
} // namespace alc
