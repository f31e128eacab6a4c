/*
 * Keeps a listing of the track cache in memory and rebuilds it on a module thread when it is out
 * of date. get() answers at once from a current listing; otherwise it queues the callback, and
 * State::walk lists the folders, publishes the result and calls the waiters it satisfies.
 * Generation numbers tie these together: invalidate() raises the number, and a waiter is served
 * only by a walk that began at its number or later. The state is shared with the thread and
 * guarded by its mutex, while callbacks run outside it.
 */
#include "web/CacheListings.h"

#include "diagnostics/DiagLog.h"
#include "library/TrackCache.h"
#include "library/TrackStems.h"
#include "net/ModuleThreads.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace alc
{
struct CacheListings::State
{
    struct Waiter
    {
        // The lowest generation a walk must have started from to satisfy this caller.
        juce::uint64 generation;
        Ready ready;
    };

    std::mutex lock;
    juce::uint64 generation = 1; // raised by every change
    // Null until the first walk ends. A later walk swaps the pointer and leaves the old listing
    // unaltered, so callers may go on reading theirs without the lock.
    std::shared_ptr<const Listing> listing;
    // The generation read before the walk that made the listing, not the one current when it
    // ended. Starting at 0 against 1 marks the first listing as still to be made.
    juce::uint64 listingGeneration = 0;
    std::filesystem::file_time_type listingRootTime;
    double listingMs = 0.0;
    bool walking = false;
    std::vector<Waiter> waiters;

    using RootTime = std::filesystem::file_time_type;

    // To the nanosecond (juce::File's times are whole seconds here); the
    // epoch when the root does not exist.
    static RootTime rootTime()
    {
        std::error_code ignored;
        return std::filesystem::last_write_time (getTrackCacheRoot().getFullPathName().toStdString(), ignored);
    }

    // Walks until no waiter asks for a newer listing than the last walk made.
    static void walk (const std::shared_ptr<State>& self)
    {
        // Held for the whole loop, because makeListing receives a pointer to its flag.
        const auto unloading = ModuleThreads::instance().unloadToken();
        for (;;)
        {
            juce::uint64 walked = 0;
            {
                const std::lock_guard guard (self->lock);
                // Read before the folders are. If the walk starts at 4 and invalidate() raises the
                // number to 5 meanwhile, the result is stored as 4, so it counts as stale and a
                // waiter for 5 stays queued for another round.
                walked = self->generation;
            }
            // The root's time before the walk: a change during it shows next time.
            const auto rootTimeBefore = rootTime();
            auto fresh = std::make_shared<const Listing> (makeListing (&unloading.flag()));

            std::vector<Ready> served;
            {
                // The listing and the three values that judge its freshness change under one lock,
                // so get() cannot compare a new listing with old values.
                const std::lock_guard guard (self->lock);
                self->listing = fresh;
                self->listingGeneration = walked;
                self->listingRootTime = rootTimeBefore;
                self->listingMs = juce::Time::getMillisecondCounterHiRes();

                for (auto it = self->waiters.begin(); it != self->waiters.end();)
                {
                    if (it->generation <= walked)
                    {
                        served.push_back (std::move (it->ready));
                        it = self->waiters.erase (it);
                    }
                    else
                    {
                        ++it;
                    }
                }
                // Cleared under the same lock that get() queues under. A caller is therefore
                // either seen here as a waiter or finds walking false and starts a walk itself;
                // none is left waiting unnoticed.
                if (self->waiters.empty())
                    self->walking = false;
            }

            // Called without the lock, because a callback that used get() or invalidate() would
            // otherwise block on a mutex its own thread holds.
            for (auto& ready : served)
                ready (fresh);

            const std::lock_guard guard (self->lock);
            if (! self->walking)
                return;
        }
    }
};

CacheListings& CacheListings::shared()
{
    static CacheListings listings;
    return listings;
}

CacheListings::CacheListings() : state (std::make_shared<State>()) {}

// Only marks the listing as outdated; the folders are walked when someone next calls get(), so a
// burst of changes costs no walks by itself.
void CacheListings::invalidate()
{
    const std::lock_guard guard (state->lock);
    ++state->generation;
}

// The callback runs before this returns when the listing is current or no thread can be started,
// and otherwise later on the walking thread. Callers must be ready for both.
void CacheListings::get (Ready ready)
{
    const auto rootTime = State::rootTime(); // one stat, outside the lock
    std::shared_ptr<const Listing> current;
    bool startWalk = false;
    {
        const std::lock_guard guard (state->lock);
        // A folder's own time shows entries added or removed directly in it, but not changes
        // deeper down. Those are caught by invalidate() or, failing that, by the age limit.
        const bool stale = state->listing == nullptr || state->listingGeneration != state->generation
                           || state->listingRootTime != rootTime
                           || juce::Time::getMillisecondCounterHiRes() - state->listingMs > maxAgeMs;
        if (! stale)
        {
            current = state->listing;
        }
        else
        {
            // The waiter needs a number above the listing's. With both at 4 and the listing too
            // old, this makes it 5; the next caller finds 4 against 5 and waits for the same 5
            // without raising it again.
            if (state->listingGeneration == state->generation)
                ++state->generation; // changed behind our back, or too old
            state->waiters.push_back ({ state->generation, std::move (ready) });
            // exchange returns the previous value, so a caller that finds a walk already marked as
            // running just stays queued.
            startWalk = ! std::exchange (state->walking, true);
        }
    }

    if (current != nullptr)
    {
        ready (current);
        return;
    }
    if (! startWalk)
        return;

    try
    {
        ModuleThreads::instance().launch ([self = state] { State::walk (self); });
    }
    catch (const std::system_error& e)
    {
        // No thread: the page gets the listing it had, or an empty one.
        diagLog ("[CACHE-DIAG] cache not listed, no thread for it: %s", e.what());
        std::vector<State::Waiter> waiting;
        std::shared_ptr<const Listing> last;
        {
            const std::lock_guard guard (state->lock);
            // Takes the whole queue, including callers who joined since the lock was released, as
            // they were counting on this thread. The listing's generation stays behind, so the
            // next get() tries a walk again.
            waiting = std::exchange (state->waiters, {});
            state->walking = false;
            last = state->listing != nullptr ? state->listing : std::make_shared<const Listing>();
        }
        for (auto& waiter : waiting)
            waiter.ready (last);
    }
}

// A missing root gives an empty listing rather than an error. When stop is raised, the tracks
// gathered so far are returned; a null stop means the walk runs to the end.
CacheListings::Listing CacheListings::makeListing (const std::atomic<bool>* stop)
{
    // listCachedTrackIds, a track at a time, so that a walk still running
    // when the module unloads ends at the next track.
    Listing listing;
    const auto root = getTrackCacheRoot();
    if (! root.isDirectory())
        return listing;

    auto folders = root.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::noCycles);
    // The file system promises no order. Sorting here gives the ids, tonalities and entries one
    // stable order, which the JSON built from them follows.
    folders.sort();
    for (const auto& folder : folders)
    {
        if (stop != nullptr && stop->load())
            break;
        const auto id = folder.getFileName();
        // Folders that do not hold a cached track are left out of all four collections.
        if (! isTrackCached (id))
            continue;
        listing.trackIds.add (id);
        // Only tracks with something to show are added here and to the stems, so a reader must
        // expect an id from trackIds to be absent from both.
        if (auto keys = getCachedTonalities (id); ! keys.isEmpty())
            listing.tonalities.emplace_back (id, std::move (keys));
        listing.entries.emplace_back (id, readTrackEntry (folder));
        if (auto stems = listTrackStems (id); ! stems.isEmpty())
            listing.stems.emplace (id, std::move (stems));
    }
    return listing;
}
} // namespace alc
