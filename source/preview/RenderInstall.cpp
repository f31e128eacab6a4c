/*
 * Turns a tempo into a playing render: it selects a tempo's render, has source load it and hands
 * it to engine. A load that fails or is cancelled ends the job at once, while an install that
 * fails for another reason starts the pass again, three passes at most. The failure noted in
 * source is cleared first, so that what it holds afterwards belongs to this call.
 */
#include "preview/RenderInstall.h"

#include "diagnostics/DiagLog.h"
#include "renders/RenderPreparation.h"

#include <cmath>

namespace alc
{
namespace
{
    constexpr int maxConversionAttempts = 3;
} // namespace

bool loadAndInstall (RenderSource& source,
                     PreviewEngine& engine,
                     const std::map<int, std::string>& trackRenders,
                     double hostBpm,
                     const std::function<bool()>& cancelled,
                     LoadedRender* keepAside)
{
    source.noteFailure (LoadFailure::none);
    const int bpm = selectRender (trackRenders, hostBpm);

    if (bpm <= 0)
    {
        source.noteFailure (LoadFailure::noPreview);
        return false;
    }

    // The rounded host tempo is compared, so a 120 render for a host at 120.4 logs nothing.
    if (static_cast<double> (bpm) != std::round (hostBpm))
        diagLog ("[RENDER_MISMATCH] hostBpm=" + juce::String (hostBpm) + ", selectedRender=" + juce::String (bpm)
                 + " (available: " + juce::String (static_cast<int> (trackRenders.size())) + " renders)");

    // A host that changes its rate while the render is converted gets it
    // converted again (from the render cache, no download); a host that
    // keeps changing it is not chased for ever.
    for (int attempt = 0; attempt < maxConversionAttempts; ++attempt)
    {
        // The first block need not wait for the render cache's copy.
        auto render =
            source.loadRender (trackRenders.at (bpm), bpm, cancelled, nullptr, RenderSource::Keeping::alongside);
        // Destroyed at the end of each pass, however it is left, so the copy made alongside is
        // waited for before a return or another load.
        const struct KeptBeforeReturning
        {
            RenderSource& s;
            ~KeptBeforeReturning() { s.waitUntilKept(); }
        } keptBeforeReturning { source };

        if (render == nullptr)
            return false;

        if (cancelled != nullptr && cancelled())
        {
            diagLog ("[PLAY-CHAIN] CANCELLED before swap bpm=%d", bpm);
            return false;
        }

        // Both reads must come before the move below empties render. The exact tempo counts here:
        // at 120.4 a 120 render is copied aside.
        const auto convertedFor = render->sampleRate;
        if (keepAside != nullptr)
            *keepAside = static_cast<double> (bpm) != hostBpm ? *render : LoadedRender {};

        if (engine.installRender (std::move (render), trackRenders, cancelled))
            return true;

        if (cancelled != nullptr && cancelled())
        {
            diagLog ("[PLAY-CHAIN] CANCELLED before swap bpm=%d", bpm);
            return false;
        }

        diagLog ("[RESAMPLE] host rate changed while converting (render SR=%d, host SR=%.0f), converting again",
                 convertedFor,
                 engine.getSampleRate());
    }

    // Reached only when each pass loaded a render and none could be installed.
    source.noteFailure (LoadFailure::failed);
    return false;
}
} // namespace alc
