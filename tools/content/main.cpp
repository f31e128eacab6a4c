// zarnu-content: synthesises the project's own loops, clips, sets and packs.
//
//   zarnu-content --free-tracks <folder>
//       the free tracks the plug-in's bundle ships (Resources/free-tracks)
//   zarnu-content --catalogue <folder> [--tracks N] [--threads N]
//       content for the demo catalogue service (see Catalogue.h for the layout)

#include "Catalogue.h"

#include <iostream>

namespace
{
// Returns the exit code for bad arguments, 2, which main passes on; a failed write gives 1.
int usage()
{
    std::cerr << "usage: zarnu-content --free-tracks <folder>\n"
                 "       zarnu-content --catalogue <folder> [--tracks N] [--threads N]\n";
    return 2;
}

// An absent option and one with nothing after it both give an empty string, so callers treat them
// alike.
juce::String optionValue (const juce::StringArray& args, const juce::String& name)
{
    const auto index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : juce::String();
}

juce::int64 folderBytes (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto freeTracks = optionValue (args, "--free-tracks");
    const auto catalogue = optionValue (args, "--catalogue");
    // Equal means both are empty or both are given; exactly one mode must be chosen.
    if (freeTracks.isEmpty() == catalogue.isEmpty())
        return usage();

    // One of the two strings is empty here, so joining them yields the chosen folder. A relative
    // path resolves against the working directory and an absolute one is used as it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (freeTracks + catalogue);
    juce::Result result = juce::Result::ok();
    int tracks = 0;

    if (freeTracks.isNotEmpty())
    {
        // This count only feeds the closing message; writeFreeTracks is not given it.
        tracks = (int) content::freeTrackPlans().size();
        result = content::writeFreeTracks (folder);
    }
    else
    {
        const auto count = optionValue (args, "--tracks");
        const auto threads = optionValue (args, "--threads");
        tracks = count.isEmpty() ? 36 : count.getIntValue();
        // Text that isn't a number parses as 0, so "--tracks abc" also ends in the usage message.
        if (tracks < 1 || tracks > 5000)
            return usage();
        // Without --threads, a machine with 2 CPUs gets 2 threads and one with 16 gets 4.
        result = content::writeCatalogue (folder,
                                          tracks,
                                          threads.isEmpty() ? juce::jmin (4, juce::SystemStats::getNumCpus())
                                                            : threads.getIntValue());
    }

    if (result.failed())
    {
        std::cerr << "zarnu-content: " << result.getErrorMessage() << "\n";
        return 1;
    }

    // The size is measured from the folder after writing, and the integer division rounds down to
    // whole KiB.
    std::cout << "wrote " << tracks << " tracks, " << folderBytes (folder) / 1024 << " KiB, to "
              << folder.getFullPathName() << " in "
              << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s\n";
    return 0;
}
