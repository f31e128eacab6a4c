/*
 * Compares each block's transport values with the state kept from earlier blocks and logs
 * differences only, so a transport that runs on unchanged adds no further lines.
 */
#include "preview/TransportWatch.h"

#include "diagnostics/DiagLog.h"

#include <cmath>

namespace alc
{
void TransportWatch::update (bool synced,
                             bool free,
                             double ppq,
                             double bpm,
                             int bufferRate,
                             double hostRate,
                             int numSamples,
                             int expected) noexcept
{
    if (synced || free)
    {
        if (! running)
        {
            diagLog ("[TRANSPORT] START, ppq=%.4f, bpm=%.2f, bufferSR=%d, hostSR=%.0f, numSamples=%d",
                     ppq,
                     bpm,
                     bufferRate,
                     hostRate,
                     numSamples);
            // Each start re-arms the sample-rate warning, so a mismatch that persists is logged
            // again for the next run.
            srMismatchLogged = false;
        }

        running = true;
    }
    else
    {
        if (running)
            diagLog ("[TRANSPORT] STOP, ppq=%.4f, bpm=%.2f", ppq, bpm);

        running = false;
    }

    if (! free && wasFree)
        diagLog ("[MODE] free -> synced");

    wasFree = free;

    if (bufferRate != static_cast<int> (hostRate) && ! srMismatchLogged)
    {
        diagLog ("[WARNING] SR mismatch! buffer=%d, host=%.0f", bufferRate, hostRate);
        srMismatchLogged = true;
    }

    // One line per streak of odd-sized blocks: with 512 expected, the sizes 256, 256, 512, 256 log
    // the first and the last.
    if (numSamples == expected)
    {
        splitLogged = false;
    }
    else if (! splitLogged)
    {
        diagLog ("[BUFFER_SPLIT] numSamples=%d, expected=%d", numSamples, expected);
        splitLogged = true;
    }

    // lastBpm moves only when a line is logged, so slow drift adds up: from 120.0, 120.3 is silent
    // and 120.6 logs.
    if (std::abs (bpm - lastBpm) > 0.5)
    {
        diagLog ("[BPM] %.1f -> %.1f", lastBpm, bpm);
        lastBpm = bpm;
    }
}
} // namespace alc
