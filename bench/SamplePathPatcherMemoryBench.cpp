// Peak memory of one patch, each in a child process of its own (the peak the
// kernel reports for it, less that of a child that patches nothing): a small
// clip, a 5 MB set, and a clip of under a megabyte that inflates to 600 MiB
// (what a 1.4 KB pack archive can hold). Figures only.

#include "library/SamplePathPatcher.h"

#include <juce_core/juce_core.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace
{
const char* const reference = "<SampleRef><FileRef><RelativePathType Value=\"3\" />"
                              "<RelativePath Value=\"Samples/kick.wav\" />"
                              "<Path Value=\"C:/Users/author/kick.wav\" /></FileRef></SampleRef>\n";

// Writes the document in pieces, so this process never holds it whole.
void writeGzip (const juce::File& file, const std::function<void (juce::OutputStream&)>& writeDocument)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::GZIPCompressorOutputStream gzip (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
    gzip << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n";
    writeDocument (gzip);
    gzip << "</Document>\n";
}

// Peak resident kilobytes of a child that runs `work`.
long childPeakKiB (const std::function<void()>& work)
{
    const auto pid = fork();
    if (pid == 0)
    {
        work();
        _exit (0);
    }
    int status = 0;
    rusage usage {};
    wait4 (pid, &status, 0, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("zarnu-patcher-memory-" + juce::String (getpid()));
    folder.getChildFile ("Samples/kick.wav").create();

    const auto small = folder.getChildFile ("Small.alc");
    writeGzip (small, [] (juce::OutputStream& out) { out << reference; });

    const auto set = folder.getChildFile ("Set.als");
    writeGzip (set,
               [] (juce::OutputStream& out)
               {
                   for (int i = 0; i < 500; ++i)
                   {
                       out << reference;
                       for (int e = 0; e < 250; ++e)
                           out << "<FloatEvent Time=\"" << (i * 250 + e) << "\" Value=\"0.7\" />\n";
                   }
               });

    const auto bomb = folder.getChildFile ("Bomb.alc");
    const std::string megabyte (1 << 20, ' ');
    writeGzip (bomb,
               [&megabyte] (juce::OutputStream& out)
               {
                   out << reference;
                   for (int i = 0; i < 600; ++i)
                       out.write (megabyte.data(), megabyte.size());
               });

    const auto baseline = childPeakKiB ([] {});
    std::printf ("baseline child: %ld KiB\n", baseline);
    for (const auto& file : { small, set, bomb })
    {
        const auto peak = childPeakKiB ([&file] { alc::patchAlcSamplePaths (file); });
        std::printf ("%-10s %9.1f KB on disk: peak %8.1f MiB above baseline\n",
                     file.getFileName().toRawUTF8(),
                     (double) file.getSize() / 1.0e3,
                     (double) (peak - baseline) / 1024.0);
    }

    folder.deleteRecursively();
    return 0;
}
