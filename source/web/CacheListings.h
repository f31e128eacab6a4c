#pragma once

#include "library/TrackEntry.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace alc
{
// The track cache as the page's listings see it: the cached track ids, the
// keys of each and the entry each keeps for offline use. Walking the cache reads every folder below it (seconds
// for a large or deep one), so it is done on a thread of its own and the
// result kept, process-wide, until the cache may have changed: invalidate()
// (a download or seeding finished, an editor opened), a change of the cache
// root's modification time (a track folder added or removed), or a minute.
// Any thread.
class CacheListings
{
public:
    struct Listing
    {
        juce::StringArray trackIds; // listCachedTrackIds order
        std::vector<std::pair<juce::String, juce::Array<int>>> tonalities; // tracks with any key, same order
        std::vector<std::pair<juce::String, StoredTrackEntry>> entries; // every cached track, same order
        std::map<juce::String, juce::StringArray> stems; // a pack's own samples (listTrackStems), packs with any
    };

    using Ready = std::function<void (std::shared_ptr<const Listing>)>;

    static constexpr double maxAgeMs = 60000.0;

    static CacheListings& shared();

    // Calls ready with a listing made after the last change: at once, on this
    // thread, when the kept one is still good, else from the worker once it
    // has walked the cache.
    void get (Ready ready);

    void invalidate();

    // The walk itself, on the calling thread; it ends early (a partial
    // listing) once stop is raised.
    static Listing makeListing (const std::atomic<bool>* stop = nullptr);

private:
    CacheListings();

    struct State;
    std::shared_ptr<State> state;
};
} // namespace alc
