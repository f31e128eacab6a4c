#pragma once

namespace alc
{
// Decides which transport lines go into the log, once per processed block.
// Audio thread only; nothing reads it for playback.
struct TransportWatch
{
    bool running = false;
    bool wasFree = true;
    bool srMismatchLogged = false;
    bool splitLogged = false;
    double lastBpm = 0.0;

    // synced/free: how this block plays; bufferRate: the render's rate;
    // numSamples/expected: this block's size and the prepared one.
    void update (bool synced,
                 bool free,
                 double ppq,
                 double bpm,
                 int bufferRate,
                 double hostRate,
                 int numSamples,
                 int expected) noexcept;
};
} // namespace alc
