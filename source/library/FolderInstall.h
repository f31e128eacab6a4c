#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace alc
{
// Makes the fully built folder `staged` the folder `target` in one step, so a
// reader sees the old target or the new one, never a mix. What the old target
// holds and `staged` lacks is carried over first (hard links, or copies where
// links cannot be made; the top-level name `dropFromOld` is left behind), so
// the new folder is the old one with the staged files laid over it. After a
// success `staged` holds the old folder (or nothing) for the caller to remove.
// `finishStaged`, when given, runs on the complete staged folder just before
// the swap; false from it abandons the install. False, with `target` as it
// was, when target is a file or a step fails. `staged` and `target` must lie
// on one file system.
bool installFolder (const juce::File& staged,
                    const juce::File& target,
                    const juce::String& dropFromOld = {},
                    const std::function<bool()>& finishStaged = {});
} // namespace alc
