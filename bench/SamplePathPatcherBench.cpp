// Patching a generated set of 5 MB (decompressed) with 500 sample references
// whose samples lie at their stored relative paths, against
// `zcat | sed | gzip -6` doing a comparable rewrite (type 3 to 0 and a new
// absolute path on each reference) in the same run. The figure to watch is
// the printed ratio of the patcher to the pipeline (goal: at most 1.0).

#include "library/SamplePathPatcher.h"

#include "RealTimeReporter.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

// Builds a gzipped set in a temporary folder, then times rewriting its sample references with the
// patcher and with a shell pipeline, and prints the ratio of the two. main fills the shared file
// variables before the benchmarks run, since the benchmark functions read their inputs and output
// paths from them. A third benchmark checks how patching time grows with input that offers many
// anchors and a single complete reference. The reporter keeps the real times that the final ratio
// is taken from.
extern char** environ;

namespace
{
constexpr int numReferences = 500;
constexpr size_t documentBytes = 5 * 1024 * 1024;

juce::File folder, original, patched, pipelineOutput;

// The name must match the files main creates under Samples, and the C:/Users/author/Music/Project/
// prefix must match the sed expression in zcatSedGzip, or that rewrite would find nothing to
// replace.
std::string reference (int i)
{
    const auto name = "Samples/Loop_" + std::to_string (i) + "_Am_124.wav";
    return "\t\t\t\t<SampleRef>\n\t\t\t\t\t<FileRef>\n\t\t\t\t\t\t<RelativePathType Value=\"3\" />\n"
           "\t\t\t\t\t\t<RelativePath Value=\""
           + name + "\" />\n\t\t\t\t\t\t<Path Value=\"C:/Users/author/Music/Project/" + name
           + "\" />\n\t\t\t\t\t\t<Type Value=\"1\" />\n\t\t\t\t\t</FileRef>\n\t\t\t\t</SampleRef>\n";
}

// References spread through automation and clip data, as in a real set.
std::string generateSet()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document MajorVersion=\"5\">\n<LiveSet>\n";
    const size_t fillerPerReference = documentBytes / numReferences;
    int event = 0;

    for (int i = 0; i < numReferences; ++i)
    {
        xml += reference (i);
        // Each reference gets a share of 5242880 / 500 = 10485 bytes. The 400 held back cover the
        // reference's own text, roughly 265 bytes, and the last event line, which may run past the
        // target.
        const auto target = xml.size() + fillerPerReference - 400;
        while (xml.size() < target)
        {
            // The counter runs on across references, so no two events share a time: event 100
            // gives Time="100" and Value="0.73", as 100 % 97 is 3.
            xml += "\t\t\t\t<FloatEvent Time=\"" + std::to_string (event) + "\" Value=\"0.7"
                   + std::to_string (event % 97) + "\" />\n";
            ++event;
        }
    }

    return xml + "</LiveSet>\n</Document>\n";
}

void writeGzip (const juce::File& file, const std::string& text)
{
    juce::MemoryOutputStream compressed;
    {
        // Level 6 matches the pipeline's gzip -6. The inner scope destroys the compressor, which
        // flushes its last bytes, before the compressed data is read.
        juce::GZIPCompressorOutputStream gzip (compressed, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (text.data(), text.size());
    }
    file.replaceWithData (compressed.getData(), compressed.getDataSize());
}

void patcher (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // Every iteration needs a fresh copy: after a patch, the file no longer holds the
        // references as generated. The copy stays outside the timing.
        original.copyFileTo (patched);
        state.ResumeTiming();

        alc::patchAlcSamplePaths (patched);
    }

    state.counters["patched_MB"] = (double) patched.getSize() / 1.0e6;
}

void zcatSedGzip (benchmark::State& state)
{
    // The expressions use | as delimiter because the paths contain slashes. One substitution per
    // line is enough, as reference() puts each element on its own line.
    const auto script = "zcat '" + original.getFullPathName() + "' | sed -e 's|<RelativePathType Value=\"3\" />|"
                        + "<RelativePathType Value=\"0\" />|' -e 's|<Path Value=\"C:/Users/author/Music/Project/|"
                        + "<Path Value=\"" + folder.getFullPathName() + "/|' | gzip -6 > '"
                        + pipelineOutput.getFullPathName() + "'";
    const std::string command = script.toStdString();
    // argv points into command, which therefore has to outlive the loop.
    char* argv[] = { const_cast<char*> ("sh"), const_cast<char*> ("-c"), const_cast<char*> (command.c_str()), nullptr };

    for (auto _ : state)
    {
        pid_t pid = 0;
        if (posix_spawn (&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
        {
            state.SkipWithError ("sh could not be started");
            break;
        }
        int status = 0;
        // Waiting for the shell puts the whole pipeline inside the timed iteration.
        waitpid (pid, &status, 0);
    }
}

// Type 3 anchors with no relative path after them, and one reference at the
// end: the time should double with the anchors, not quadruple.
void anchorsWithoutPaths (benchmark::State& state)
{
    const auto anchors = (int) state.range (0);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n";
    for (int i = 0; i < anchors; ++i)
        xml += "<RelativePathType Value=\"3\" />\n";
    xml += std::string (400, ' ') + reference (0) + "</Document>\n";

    const auto source = folder.getChildFile ("anchors.alc"), target = folder.getChildFile ("Anchors.alc");
    writeGzip (source, xml);
    for (auto _ : state)
    {
        state.PauseTiming();
        source.copyFileTo (target);
        state.ResumeTiming();

        alc::patchAlcSamplePaths (target);
    }
    state.counters["gzip_KB"] = (double) source.getSize() / 1.0e3;
}

// Real time is needed for the comparison, as the pipeline's work happens in child processes that
// this process's CPU time leaves out. Both sides use milliseconds, so their ratio needs no
// conversion.
BENCHMARK (patcher)->Name ("patcher")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (anchorsWithoutPaths)
    ->Name ("anchors_without_paths")
    ->Arg (20000)
    ->Arg (40000)
    ->Arg (80000)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (3);
BENCHMARK (zcatSedGzip)->Name ("zcat_sed_gzip")->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("zarnu-patcher-bench-" + juce::String (getpid()));
    // Clears what an earlier run with the same process id may have left.
    folder.deleteRecursively();
    folder.getChildFile ("Samples").createDirectory();
    for (int i = 0; i < numReferences; ++i)
        folder.getChildFile ("Samples/Loop_" + juce::String (i) + "_Am_124.wav").replaceWithText ("RIFF");

    const auto set = generateSet();
    original = folder.getChildFile ("original.als");
    patched = folder.getChildFile ("Set.als");
    pipelineOutput = folder.getChildFile ("pipeline.als");
    writeGzip (original, set);
    std::printf ("set: %d references, %.2f MB decompressed, %.2f MB compressed\n",
                 numReferences,
                 (double) set.size() / 1.0e6,
                 (double) original.getSize() / 1.0e6);

    benchmark::Initialize (&argc, argv);
    RealTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto& times = reporter.realTimes;
    // A benchmark filter on the command line can leave either entry out, and at() would then
    // throw. The reporter cuts names at the first slash, so "patcher/real_time" is found as
    // "patcher".
    if (times.count ("patcher") != 0 && times.count ("zcat_sed_gzip") != 0 && times.at ("zcat_sed_gzip") > 0.0)
        std::printf ("patcher / zcat|sed|gzip = %.2f (goal <= 1.0)\n",
                     times.at ("patcher") / times.at ("zcat_sed_gzip"));

    benchmark::Shutdown();
    folder.deleteRecursively();
    return 0;
}
